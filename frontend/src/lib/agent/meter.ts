// The arithmetic of the context meter: how the next prompt fills the model's context window.
import type { ContextBreakdown } from '../../api/records'

export type MeterLevel = 'success' | 'warning' | 'danger'

export interface MeterSegment {
  id: string
  labelKey: string
  color: string
  tokens: number
  /** Share of the window, in percent. */
  percent: number
  /** Width in the bar: the share of the window, at least 1 percent. */
  width: number
  /** Share of the used tokens, whole percent, for the legend. */
  share: number
}

export interface Meter {
  window: number
  used: number
  free: number
  percent: number
  level: MeterLevel
  segments: MeterSegment[]
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0)

const SEGMENTS: Array<[string, keyof ContextBreakdown, string, string]> = [
  ['instructions', 'instructionsTokens', 'context_system_prompt', '#8b5cf6'],
  ['skills', 'skillsTokens', 'context_skills', '#a855f7'],
  ['tools', 'toolsTokens', 'context_tools_schemas', '#3b82f6'],
  ['workspace', 'workspaceTokens', 'context_workspace_manifest', '#06b6d4'],
  ['system', 'systemTokens', 'context_system_prompt', '#8b5cf6'],
  ['files', 'fileContextTokens', 'context_project_files', '#f59e0b'],
  ['history', 'historyTokens', 'context_conversation_history', '#0ea5e9'],
  ['prompt', 'inputTokens', 'context_user_input', '#10b981'],
  ['memory', 'memoryTokens', 'context_semantic_memory', '#ec4899'],
]
const DETAILED_SYSTEM = new Set(['instructions', 'skills', 'tools', 'workspace'])

export const DEFAULT_CONTEXT_WINDOW = 128000

export function meterOf(b: ContextBreakdown | null | undefined): Meter {
  const window = count(b?.contextWindow) || DEFAULT_CONTEXT_WINDOW
  const used = count(b?.totalTokens)
  const free = Math.max(0, window - used)
  const percent = Math.min(100, (used / window) * 100)
  const level: MeterLevel = percent > 85 ? 'danger' : percent > 60 ? 'warning' : 'success'
  const segments: MeterSegment[] = []
  for (const [id, key, labelKey, color] of SEGMENTS) {
    const tokens = count(b?.[key])
    if (tokens === 0) continue
    // The system total stands in only for a breakdown that gives no detail of the system prompt.
    if (id === 'system' && segments.some((s) => DETAILED_SYSTEM.has(s.id))) continue
    const pct = (tokens / window) * 100
    segments.push({ id, labelKey, color, tokens, percent: pct, width: Math.max(1, pct), share: used ? Math.round((tokens / used) * 100) : 0 })
  }
  return { window, used, free, percent, level, segments }
}

/** A token count in short form: "1.2M", "128.0k", "950". */
export function shortTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`
  return String(n)
}
