import type { PermissionRecord, ToolInfo } from '../../api/records'
import { builtinTool } from '../../lib/agent/builtinTools'

/**
 * Splits the arguments line: a part in double quotes is one argument (quotes
 * removed, \" a quote inside); elsewhere spaces separate arguments.
 */
export function splitArgs(line: string): string[] {
  const out: string[] = []
  let current = ''
  let has = false
  let quoted = false
  const text = line.trim()
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (quoted) {
      if (c === '\\' && text[i + 1] === '"') {
        current += '"'
        i++
      } else if (c === '"') quoted = false
      else current += c
    } else if (c === '"') {
      quoted = true
      has = true
    } else if (c === ' ') {
      if (has || current) out.push(current)
      current = ''
      has = false
    } else current += c
  }
  if (has || current) out.push(current)
  return out
}

/** The level sent with a policy change: the stored one, else a guess from the name. */
export function permissionLevel(toolName: string, permissions: PermissionRecord[]): string {
  const stored = permissions.find((p) => p.toolName === toolName)
  if (stored?.level) return stored.level
  if (toolName.includes('write')) return 'write'
  if (toolName.includes('shell')) return 'execute'
  return 'read'
}

/** The policy shown for a tool: the stored one, else the policy's own while nothing is stored. */
export function shownPolicy(toolName: string, permissions: PermissionRecord[]): string {
  const stored = permissions.find((p) => p.toolName === toolName)
  if (stored) return stored.decision
  return builtinTool(toolName.replaceAll('.', '_'))?.policy ?? 'confirm'
}

export const isMcpTool = (tool: ToolInfo) => tool.name.startsWith('mcp.')

/**
 * What the policy engine does with a tool in a run of a project, where the stored policy is not
 * what decides: the text key of that rule, or null for the tools whose stored policy holds there
 * too. A built-in tool's rule is its row's; every MCP tool is decided by the project's switch.
 */
export function projectRule(toolName: string): string | null {
  const name = toolName.replaceAll('.', '_')
  if (name.startsWith('mcp_')) return 'tools_policy_project_mcp'
  const rule = builtinTool(name)?.inProject
  return rule && rule !== 'stored' ? `tools_policy_project_${rule}` : null
}
