import { invoke } from '../bridge'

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
}

export const listTools = () => invoke<ToolInfo[]>('list_tools')
export const listPermissions = () => invoke<PermissionRecord[]>('list_permissions')
export const setPermission = (toolName: string, level: string, decision: string) =>
  invoke<unknown>('set_permission', { toolName, level, decision })
export const listConfiguredMcpServers = () => invoke<McpServerState[]>('list_configured_mcp_servers')
export const saveMcpServer = (config: McpServerConfig) => invoke<McpServerState>('save_mcp_server', { config })
export const removeMcpServer = (id: string) => invoke<unknown>('remove_mcp_server', { id })
export const toggleMcpServer = (id: string, enabled: boolean) =>
  invoke<McpServerState>('toggle_mcp_server', { id, enabled })
