// The records the back end answers with and the payloads of its events, in the JSON form it
// writes them (camelCase members; an optional member may come as null or not at all). Every
// command wrapper of this folder returns one of these, and every view reads them from here, so
// that a record has one shape in the whole front end.

type Json = Record<string, unknown>

/**
 * A list of records in one table, as a list command answers when asked for it: the names of the
 * record's members once, and each record as the array of its values in that order.
 */
export interface RecordTable {
  fields: string[]
  rows: unknown[][]
}

// Projects and their files

export interface ProjectRecord {
  id: string
  name: string
  description?: string | null
  directoryPath: string
  agentId?: string | null
  modelProfileId?: string | null
  templateId?: string | null
  harnessScope?: string | null
  allowInternet?: boolean | null
  allowOsFilesystem?: boolean | null
  allowShell?: boolean | null
  allowMcp?: boolean | null
  tokenBudgetWarningThreshold?: number | null
  costBudgetUsdThreshold?: number | null
  createdAt?: string | null
  updatedAt?: string | null
}

export interface ProjectFileRecord {
  id: string
  projectId?: string
  relativePath: string
  zone: string
  sizeBytes?: number
  mimeType?: string | null
  checksum?: string | null
  createdAt?: string
  updatedAt?: string
}

export interface ProjectDetail {
  project: ProjectRecord
  inputFiles: ProjectFileRecord[]
  workingsFiles?: ProjectFileRecord[]
  /** The page's own: the workings list also kept under its older name. */
  tempFiles?: ProjectFileRecord[]
  outputFiles: ProjectFileRecord[]
  /** The project's folder is not at its stored path (moved, renamed or deleted). */
  folderMissing?: boolean
}

// Agents, model profiles and providers

export interface AgentRecord {
  id: string
  name: string
  description?: string | null
  version?: string
  role?: string | null
  icon?: string | null
  systemInstructions?: string
  skills?: string[]
  tools?: string[]
  knowledgeSources?: string[]
  modelPreferences?: string[]
  permissions?: string[]
  outputFormats?: string[]
  packagePath?: string | null
  createdAt?: string
  updatedAt?: string
}

export interface ModelProfile {
  id: string
  name: string
  providerId: string
  modelId: string
  description?: string | null
  temperature?: number | null
  maxTokens?: number | null
}

/** A model a provider lists; choosing it makes a profile of the same id. */
export interface ProviderModel {
  id: string
  providerId: string
  modelId: string
  name: string
  description?: string | null
  contextWindow?: number | null
  isFlagship?: boolean
}

/** Whether a provider can run a model now; a local server's stored address goes with it. */
export interface ProviderStatus {
  providerId: string
  configured: boolean
  endpoint?: string | null
}

/** Which web search services have a key, and the one the web tools use ("none" without any). */
export interface SearchCredentialStatus {
  tavily: boolean
  brave: boolean
  active: string
}

// Conversations and runs

export interface ConversationRecord {
  id: string
  agentId?: string | null
  title?: string | null
  projectId?: string | null
  createdAt?: string
  updatedAt?: string
}

/** A message of a conversation; the chat also keeps one being written (`streaming`). */
export interface ChatMessage {
  id: string
  conversationId?: string
  role: string
  content: string
  toolCallId?: string | null
  streaming?: boolean
  metadata?: Json | null
  /** When it was stored (RFC 3339); the messages of a run read back from its record take the run's start. */
  createdAt?: string
}

export interface ResetSessionResult {
  clearedMessages: boolean
  clearedMemoriesCount: number
}

export interface RunRecord {
  id: string
  agentId?: string
  conversationId?: string | null
  projectId?: string | null
  status: string
  input?: string
  output?: string | null
  error?: string | null
  modelProfileId?: string | null
  createdAt?: string
  updatedAt?: string
}

export interface RunEvent {
  id: string
  runId?: string
  sequence: number
  eventType: string
  payload: unknown
  createdAt?: string
}

/** The payload of "permission:request": a tool call waiting for the user's answer. */
export interface PermissionRequest {
  requestId: string
  runId: string
  tool: string
  args: unknown
}

export interface QuestionOption {
  id: string
  label: string
  description?: string | null
  isRecommended?: boolean
}

/** A question the agent asks the user during a run. */
export interface QuestionPrompt {
  requestId: string
  runId?: string
  question: string
  context?: string | null
  options: QuestionOption[]
  isMultiSelect?: boolean
  allowCustom?: boolean
  defaultOptionId?: string | null
}

export interface UserQuestionAnswer {
  requestId: string
  selectedOptionIds: string[]
  selectedLabels: string[]
  customText: string | null
}

/** A run that moved to another model, and why. */
export interface FallbackNotice {
  fromModel: string
  toModel: string
  reason: string
}

// Tokens and context

export interface ModelTokenUsage {
  modelId: string
  inputTokens: number
  outputTokens: number
  totalTokens: number
  estimatedCostUsd: number
}

export interface TokenAnalytics {
  totalRuns: number
  totalInputTokens: number
  totalOutputTokens: number
  totalTokens: number
  estimatedCostUsd: number
  usageByModel: ModelTokenUsage[]
}

/** One project's use of tokens, with its cost and the project's budgets. */
export interface ProjectTokenAnalytics {
  projectId: string
  projectName: string
  totalRuns: number
  totalInputTokens: number
  totalOutputTokens: number
  totalTokens: number
  totalCostUsd: number
  tokenBudgetWarningThreshold?: number | null
  costBudgetUsdThreshold?: number | null
  usageByModel: ModelTokenUsage[]
}

/** How the next prompt of a project's chat fills the model's context window, by part. */
export interface ContextBreakdown {
  modelId?: string
  contextWindow?: number
  totalTokens?: number
  systemTokens?: number
  instructionsTokens?: number
  skillsTokens?: number
  toolsTokens?: number
  workspaceTokens?: number
  fileContextTokens?: number
  historyTokens?: number
  inputTokens?: number
  memoryTokens?: number
  utilizationPercent?: number
}

// Memory

export interface MemoryRecord {
  key: string
  value: unknown
  createdAt: string
  updatedAt: string
}

/** An entry found by a similarity search; a higher score is closer. */
export interface MemorySearchHit extends MemoryRecord {
  score: number
}

export interface KnowledgeRecord {
  key: string
  title: string
  content: string
  tags: string[]
}

export interface IngestKnowledgeResult {
  count: number
  keys: string[]
  items: KnowledgeRecord[]
}

// Previews of office documents

export interface SheetPreview {
  name: string
  headers: string[]
  rows: string[][]
  totalRows: number
  totalCols: number
}

export interface SpreadsheetPreview {
  filename: string
  format: string
  sheets: SheetPreview[]
}

export interface SlidePreview {
  slideNumber: number
  title: string
  bulletPoints: string[]
  rawText: string
}

export interface PresentationPreview {
  filename: string
  totalSlides: number
  slides: SlidePreview[]
}

export interface DocxPreview {
  filename: string
  markdownContent: string
  wordCount: number
  paragraphCount: number
}

// Tools and MCP servers

export interface ToolInfo {
  name: string
  description: string
  inputSchema: unknown
  source: string
  enabled: boolean
}

export interface PermissionRecord {
  toolName: string
  level: string
  decision: string
}

export interface McpServerConfig {
  id: string
  name: string
  transport: 'stdio' | 'sse'
  command?: string | null
  args?: string[] | null
  url?: string | null
  headers?: Record<string, string> | null
  enabled: boolean
  autoStart: boolean
  createdAt: string
  updatedAt: string
}

export interface McpServerState {
  config: McpServerConfig
  status: string
  toolsCount: number
  errorMessage?: string | null
}

export interface MarketplaceExtension {
  id: string
  name: string
  icon?: string
  isOfficial?: boolean
  category: string
  description: string
  transport: 'stdio' | 'sse'
  tags?: string[]
  defaultCommand?: string | null
  defaultArgs?: string[] | null
  defaultEndpoint?: string | null
  envVars?: MarketplaceEnvVar[]
}

/** A setting an extension asks for when it is connected. */
export interface MarketplaceEnvVar {
  name: string
  label: string
  description: string
  required: boolean
  isSecret: boolean
}

// The program itself

export interface RuntimeStatus {
  version: string
  activeRuns: number
  dbPath: string
  toolsRegistered: number
}

export interface FeedbackRecord {
  id: string
  rating?: number | null
  category: string
  message: string
  contact?: string | null
  createdAt: string
}

export interface UpdateInfo {
  available: boolean
  currentVersion: string
  targetVersion?: string | null
  releaseNotes?: string | null
  publishedAt?: string | null
}

/** The payload of "app:update-progress". */
export interface UpdateProgress {
  downloadedBytes: number
  totalBytes: number | null
  percent: number | null
}
