// Reading what a chat message carries: the steps stored with an answer, the plan a run reports,
// the plan file an answer refers to, and whether the answer was cut short. Stored metadata is outside input, so every field is
// checked before use.
import { parseAgentContent, planFileOf } from './markup'
import { asObject, isObject, type AgentStep, type ParsedPlan, type PlanStep, type ToolCallView } from './types'

const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback)

function toolCallOf(v: unknown, i: number): ToolCallView {
  const c = asObject(v)
  return {
    id: str(c.id, `tool-${i}`),
    name: str(c.name, 'tool'),
    arguments: c.arguments ?? {},
    status: str(c.status, 'completed'),
    result: c.result,
    isError: c.isError === true,
  }
}

/** The steps stored in a message's metadata; anything unreadable is left out. */
export function storedSteps(metadata: unknown): AgentStep[] {
  const steps = isObject(metadata) ? metadata.steps : null
  if (!Array.isArray(steps)) return []
  return steps.filter(isObject).map((s, i) => ({
    iteration: typeof s.iteration === 'number' ? s.iteration : i + 1,
    thought: str(s.thought),
    model: typeof s.model === 'string' ? s.model : undefined,
    status: str(s.status, 'completed'),
    toolCalls: Array.isArray(s.toolCalls) ? s.toolCalls.map(toolCallOf) : [],
  }))
}

const PLAN_STATUSES = new Set(['completed', 'in_progress', 'pending', 'failed'])

/** The plan a "plan_update" event carried, in the form the tray reads. */
export function planFromUpdate(payload: unknown): ParsedPlan | null {
  if (!isObject(payload)) return null
  const steps: PlanStep[] = (Array.isArray(payload.steps) ? payload.steps : []).filter(isObject).map((s, i) => {
    const status = str(s.status).toLowerCase()
    return {
      index: typeof s.index === 'number' ? s.index : i + 1,
      title: str(s.title),
      status: (PLAN_STATUSES.has(status) ? status : 'pending') as PlanStep['status'],
      ...(typeof s.thought === 'string' ? { thought: s.thought } : {}),
    }
  })
  return { goal: str(payload.goal, 'Execution Plan'), steps }
}

export interface PlanReferral {
  file: string
  goal: string | null
  count: number | null
}

/** The plan card of an answer: its plan file, goal and step count, or null without a file. */
export function planReferral(metadata: unknown, content: string): PlanReferral | null {
  const file = planFileOf(metadata, content)
  if (!file) return null
  const m = isObject(metadata) ? metadata : {}
  const parsed = parseAgentContent(content).plan
  return {
    file,
    goal: typeof m.planGoal === 'string' ? m.planGoal : (parsed?.goal ?? null),
    count: typeof m.planStepsCount === 'number' ? m.planStepsCount : (parsed ? parsed.steps.length : null),
  }
}

/** The stored duration of an answer, when there is one. */
export const durationOf = (metadata: unknown): number | null =>
  isObject(metadata) && typeof metadata.durationMs === 'number' ? metadata.durationMs : null

/** The task "Deep Study" sends about an answer. */
export function deepStudyInput(content: string): string {
  const snippet = parseAgentContent(content).cleanContent.slice(0, 200).replace(/(?:\r?\n)+/g, ' ')
  const lead = snippet ? `Regarding: "${snippet}..."\n\n` : ''
  return (
    lead +
    "Please deeply research, verify, and store the key findings, domain concepts, and definitions from our discussion into the project's long-term memory using knowledge.store."
  )
}

/** Why an answer was cut short, as its metadata (or its run's "final_response") says: "stalled" when the model server fell silent before its end; none for a whole answer. */
export const cutOf = (metadata: unknown): 'stalled' | null => (isObject(metadata) && metadata.cut === 'stalled' ? 'stalled' : null)
