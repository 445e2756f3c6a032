// The four agent modes of the chat, with their message keys, and how a mode
// read from browser storage (older names included) is mapped before use.
export type AgentMode = 'ask' | 'study' | 'plan' | 'exec'

export const agentModes: readonly { id: AgentMode; labelKey: string; descKey: string }[] = [
  { id: 'ask', labelKey: 'studio_mode_ask', descKey: 'studio_mode_ask_desc' },
  { id: 'study', labelKey: 'studio_mode_study', descKey: 'studio_mode_study_desc' },
  { id: 'plan', labelKey: 'studio_mode_plan', descKey: 'studio_mode_plan_desc' },
  { id: 'exec', labelKey: 'studio_mode_exec', descKey: 'studio_mode_exec_desc' },
]

const legacyModes: Record<string, AgentMode> = { analyze: 'ask', draft: 'plan', finalize: 'exec' }

export function storedMode(value: string | null | undefined): AgentMode {
  if (value === 'ask' || value === 'study' || value === 'plan' || value === 'exec') return value
  return value && Object.hasOwn(legacyModes, value) ? legacyModes[value] : 'ask'
}
