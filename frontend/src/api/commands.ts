// One-line wrappers of the commands that the main module calls. Each builds
// the argument object with the command's camelCase keys; an optional
// argument that the caller leaves out is sent as null. Each returns the
// record the command answers with (./records.ts); a command that answers
// nothing gives null.
import { invoke, invokeLatest, invokeShared } from '../bridge'
import type {
  ContextBreakdown,
  ConversationRecord,
  FeedbackRecord,
  ProjectDetail,
  ProjectFileRecord,
  ProjectRecord,
  RecordTable,
  RunEvent,
  RunRecord,
  ProjectTokenAnalytics,
  TokenAnalytics,
  UpdateInfo,
} from './records'

type Json = Record<string, unknown>
const opt = <T>(value: T | undefined | null): T | null => value ?? null

// Runs
export const startAgentRun = (request: Json) => invoke<RunRecord>('start_agent_run', { request })
export const cancelAgentRun = (runId: string) => invoke<boolean>('cancel_agent_run', { runId })
export const confirmPermission = (requestId: string, allow: boolean) =>
  invoke<boolean>('confirm_permission', { requestId, allow })
export const submitUserAnswer = (answer: Json) => invoke<boolean>('submit_user_answer', { answer })
export const listRuns = () => invoke<RunRecord[]>('list_runs')
export const getActiveRun = (conversationId?: string | null, projectId?: string | null) =>
  invoke<RunRecord | null>('get_active_run', { conversationId: opt(conversationId), projectId: opt(projectId) })
export const getRunEvents = (runId: string) => invoke<RunEvent[]>('get_run_events', { runId })
/** The runs of a conversation that did not complete, oldest first. */
export const listConversationRuns = (conversationId: string) =>
  invoke<RunRecord[]>('list_conversation_runs', { conversationId })

// Token analytics and context
export const getTokenAnalytics = () => invoke<TokenAnalytics>('get_token_analytics')
export const getProjectTokenAnalytics = (projectId: string) =>
  invoke<ProjectTokenAnalytics>('get_project_token_analytics', { projectId })
export const clearTokenAnalytics = (projectId?: string | null) =>
  invoke<null>('clear_token_analytics', { projectId: opt(projectId) })
export const clearModelTokenAnalytics = (modelId: string, projectId?: string | null) =>
  invoke<null>('clear_model_token_analytics', { modelId, projectId: opt(projectId) })
export interface ContextBreakdownArgs {
  projectId: string
  conversationId?: string | null
  modelProfileId?: string | null
  input?: string | null
  contextPaths?: string[] | null
}
export const getContextBreakdown = (a: ContextBreakdownArgs) =>
  invoke<ContextBreakdown>('get_context_breakdown', {
    projectId: a.projectId,
    conversationId: opt(a.conversationId),
    modelProfileId: opt(a.modelProfileId),
    input: opt(a.input),
    contextPaths: opt(a.contextPaths),
  })

// Feedback
export const submitFeedback = (request: Json) => invoke<FeedbackRecord>('submit_feedback', { request })

// Projects
export interface ProjectOptions {
  description?: string | null
  agentId?: string | null
  modelProfileId?: string | null
  harnessScope?: string | null
  allowInternet?: boolean | null
  allowOsFilesystem?: boolean | null
  allowShell?: boolean | null
  allowMcp?: boolean | null
}
const projectOptions = (o: ProjectOptions) => ({
  description: opt(o.description),
  agentId: opt(o.agentId),
  modelProfileId: opt(o.modelProfileId),
  harnessScope: opt(o.harnessScope),
  allowInternet: opt(o.allowInternet),
  allowOsFilesystem: opt(o.allowOsFilesystem),
  allowShell: opt(o.allowShell),
  allowMcp: opt(o.allowMcp),
})
export const createProject = (
  name: string,
  directoryPath: string,
  options: ProjectOptions & { templateId?: string | null } = {},
) => invoke<ProjectRecord>('create_project', { name, directoryPath, ...projectOptions(options), templateId: opt(options.templateId) })
/** The records a table holds, each with its members in the table's order. */
function recordsOfTable<T>(table: RecordTable): T[] {
  const { fields, rows } = table
  return rows.map((row) => {
    const record: Json = {}
    for (let i = 0; i < fields.length; i++) record[fields[i]] = row[i]
    return record as T
  })
}
// The list is asked for as a table: ten thousand projects are then less than half as many bytes
// to receive and parse.
const projectsOfTable = (reply: unknown) => recordsOfTable<ProjectRecord>(reply as RecordTable)
export const listProjects = () => invokeShared('list_projects', { asTable: true }, projectsOfTable)
/** The project list another view has just read, or read now when none has. */
export const lastProjectList = () => invokeLatest('list_projects', { asTable: true }, projectsOfTable)
export const getProjectDetail = (projectId: string) => invoke<ProjectDetail | null>('get_project_detail', { projectId })
export const updateProject = (projectId: string, name: string, options: ProjectOptions = {}) =>
  invoke<ProjectRecord>('update_project', { projectId, name, ...projectOptions(options) })
/** The project found at `directoryPath` after its folder moved; everything else of it stays. */
export const locateProjectFolder = (project: ProjectRecord, directoryPath: string) =>
  invoke<ProjectRecord>('update_project', {
    projectId: project.id,
    name: project.name,
    ...projectOptions({ description: project.description, agentId: project.agentId, modelProfileId: project.modelProfileId }),
    directoryPath,
  })
export const deleteProject = (projectId: string, deleteFiles = false) =>
  invoke<boolean>('delete_project', { projectId, deleteFiles })
export const getDefaultWorkspaceDir = () => invoke<string>('get_default_workspace_dir')
export const setDefaultWorkspaceDir = (path: string) => invoke<string>('set_default_workspace_dir', { path })
/** The chat's mode of a project as the workspace keeps it ("ask", "study", "plan", "exec"), null when none was stored. */
export const getProjectMode = (projectId: string) => invoke<string | null>('get_project_mode', { projectId })
export const setProjectMode = (projectId: string, mode: string) => invoke<null>('set_project_mode', { projectId, mode })
export const scaffoldProjectDirectory = (directoryPath: string) =>
  invoke<null>('scaffold_project_directory', { directoryPath })
export const syncProjectFiles = (projectId: string) => invoke<ProjectFileRecord[]>('sync_project_files', { projectId })
export const startProjectWatcher = (projectId: string) =>
  invoke<boolean>('start_project_watcher', { projectId })
export const stopProjectWatcher = (projectId: string) => invoke<boolean>('stop_project_watcher', { projectId })

// Project files
export const openProjectDirectory = (projectId: string) =>
  invoke<null>('open_project_directory', { projectId })
// The file operations and loaders of the explorer and the previews are in ./projectFiles.ts.

// Conversations of a project
export const createProjectConversation = (projectId: string, title?: string | null) =>
  invoke<ConversationRecord>('create_project_conversation', { projectId, title: opt(title) })
export const listProjectConversations = (projectId: string) =>
  invoke<ConversationRecord[]>('list_project_conversations', { projectId })

// Printing and updates
export const printWebviewWindow = () => invoke<null>('print_webview_window')
export const checkForUpdates = () => invoke<UpdateInfo>('check_for_updates')
export const downloadAndInstallUpdate = () => invoke<null>('download_and_install_update')
export const restartApp = () => invoke<null>('restart_app')
