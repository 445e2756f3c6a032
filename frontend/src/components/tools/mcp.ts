import type { PermissionRecord, ToolInfo } from '../../api/records'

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

/** The policy shown for a tool. */
export function shownPolicy(toolName: string, permissions: PermissionRecord[]): string {
  const stored = permissions.find((p) => p.toolName === toolName)
  if (stored) return stored.decision
  return toolName === 'filesystem_read' ? 'allow' : 'confirm'
}

export const isMcpTool = (tool: ToolInfo) => tool.name.startsWith('mcp.')

// The tools that every run may call without asking, as the back end's policy engine lists them.
const alwaysAllowed = ['ask_user', 'ask_question', 'excel_read', 'system_time', 'system_info', 'math_calculate', 'knowledge_store', 'knowledge_search']

/**
 * What the policy engine does with a tool in a run of a project, where the stored policy is not
 * what decides: the text key of that rule, or null for the tools whose stored policy holds there
 * too. It mirrors `PolicyEngine::evaluate` (src/policy/engine.cpp).
 */
export function projectRule(toolName: string): string | null {
  const name = toolName.replaceAll('.', '_')
  if (name.startsWith('web_')) return 'tools_policy_project_web'
  if (name.startsWith('mcp_')) return 'tools_policy_project_mcp'
  if (name === 'shell_execute') return 'tools_policy_project_shell'
  if (name.startsWith('filesystem_') || name.startsWith('pdf_') || name === 'excel_read') return 'tools_policy_project_files'
  if (alwaysAllowed.includes(name)) return 'tools_policy_project_always'
  return null
}

