import { invoke } from '../bridge'
import type { McpServerConfig, McpServerState, PermissionRecord, ToolInfo } from './records'

export const listTools = () => invoke<ToolInfo[]>('list_tools')
export const listPermissions = () => invoke<PermissionRecord[]>('list_permissions')
export const setPermission = (toolName: string, level: string, decision: string) =>
  invoke<null>('set_permission', { toolName, level, decision })
export const listConfiguredMcpServers = () => invoke<McpServerState[]>('list_configured_mcp_servers')
export const saveMcpServer = (config: McpServerConfig) => invoke<McpServerState>('save_mcp_server', { config })
export const removeMcpServer = (id: string) => invoke<null>('remove_mcp_server', { id })
export const toggleMcpServer = (id: string, enabled: boolean) =>
  invoke<McpServerState>('toggle_mcp_server', { id, enabled })
