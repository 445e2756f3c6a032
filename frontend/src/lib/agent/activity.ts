// What the activity tray shows of a run: one card per step (or per plan step, or per thought),
// the summary line, and the log that the tray's copy button puts on the clipboard.
import { normalizeAgentMarkdown, plainInline, stepTitle, thoughtTitle, trackBadge, type TrackBadge } from './markup'
import { formatDuration } from './runText'
import { describeTool } from './tools'
import type { Say } from './types'
import type { AgentStep, ParsedPlan, ToolCallView } from './types'

export interface TrayActivity {
  id: string
  index: number
  title: string
  thought: string | null
  status: string
  model?: string
  toolCalls: ToolCallView[]
  track: TrackBadge | null
}

export interface ActivitySources {
  steps?: AgentStep[]
  plan?: ParsedPlan | null
  standaloneThought?: string | null
  thoughts?: string[]
  /** The project's folder: the paths of the calls are shown relative to it. */
  root?: string | null
}

/** A step's or a plan step's title in the card: the first call's description, or the step title. */
function stepCardTitle(step: AgentStep, say: Say, root?: string | null): string {
  const calls = step.toolCalls ?? []
  if (calls.length === 0) return stepTitle(step)
  const d = describeTool(calls[0].name, calls[0].arguments, say, root)
  return `${d.title}: ${d.summary}` + (calls.length > 1 ? ` ${say('tray_more_calls', undefined, { count: calls.length - 1 })}` : '')
}

const thoughtCard = (id: string, index: number, thought: string, say: Say): TrayActivity => ({
  id,
  index,
  title: thoughtTitle(thought) ?? say('tray_thought_reasoning'),
  thought: normalizeAgentMarkdown(thought) || null,
  status: 'completed',
  toolCalls: [],
  track: trackBadge(thought),
})

/** The tray's cards, from the steps when there are any, else the plan, else the thoughts. */
export function buildActivities(src: ActivitySources, say: Say): TrayActivity[] {
  const steps = src.steps ?? []
  const thoughts = src.thoughts?.length ? src.thoughts : src.standaloneThought ? [src.standaloneThought] : []
  if (steps.length > 0) {
    return steps.map((s, position) => {
      const title = stepCardTitle(s, say, src.root)
      const thought = normalizeAgentMarkdown(s.thought) || null
      return {
        id: `activity-${s.iteration}-${position}`,
        index: s.iteration,
        title,
        thought,
        status: s.status,
        model: s.model,
        toolCalls: s.toolCalls ?? [],
        track: trackBadge(thought) ?? trackBadge(title),
      }
    })
  }
  const planSteps = src.plan?.steps ?? []
  if (planSteps.length > 0) {
    const cards: TrayActivity[] = planSteps.map((p) => ({
      id: `plan-step-${p.index}`,
      index: p.index,
      title: plainInline(normalizeAgentMarkdown(p.title)) || say('tray_step_n', undefined, { n: p.index }),
      thought: normalizeAgentMarkdown(p.thought) || null,
      status: p.status,
      toolCalls: [],
      track: trackBadge(p.title) ?? trackBadge(p.thought),
    }))
    const shown = new Set(cards.map((c) => c.thought).filter(Boolean))
    const rest = thoughts.filter((t) => !shown.has(normalizeAgentMarkdown(t)))
    rest.forEach((t, position) => {
      if (position === 0 && !cards[0].thought) cards[0].thought = normalizeAgentMarkdown(t) || null
      else cards.push(thoughtCard(`thought-extra-${position}`, cards.length + 1, t, say))
    })
    return cards
  }
  return thoughts.map((t, position) => thoughtCard(`thought-${position}`, position + 1, t, say))
}

/** The tray header's line: what the run is doing, or what it did. */
export function summaryLine(calls: ToolCallView[], isRunning: boolean, durationMs: number | null | undefined, say: Say): string {
  if (isRunning) return calls.length > 0 ? say('tray_working', calls.length) : say('tray_thinking')
  const parts: string[] = []
  if (typeof durationMs === 'number' && Number.isFinite(durationMs)) {
    parts.push(say('tray_worked_for', undefined, { duration: formatDuration(durationMs) }))
  }
  let reads = 0
  let writes = 0
  for (const c of calls) {
    const n = (c.name || '').toLowerCase()
    if (n.includes('write') || n.includes('pdf_generate')) writes++
    else if (n.includes('read') || n.includes('glob') || n.includes('search')) reads++
  }
  const work = [reads ? say('tray_explored', reads) : '', writes ? say('tray_wrote', writes) : ''].filter(Boolean)
  if (work.length) parts.push(work.join(', '))
  else if (calls.length) parts.push(say('tray_actions', calls.length))
  else parts.push(say('tray_reasoning_done'))
  return parts.join(' • ')
}

export const allToolCalls = (activities: TrayActivity[]) => activities.flatMap((a) => a.toolCalls)

const json = (v: unknown) => JSON.stringify(v === undefined ? null : v)

/** The text of the tray's copy button. */
export function activityLog(activities: TrayActivity[], summary: string): string {
  const lines = ['## Agent Execution Activity Log', `Summary: ${summary}`, '']
  for (const a of activities) {
    lines.push(`### Step ${a.index}: ${a.title} [${String(a.status).toUpperCase()}]`)
    if (a.thought) lines.push(`> Thought: ${a.thought}`, '')
    for (const c of a.toolCalls) {
      lines.push(`- Tool: \`${c.name}\` [${c.status}]`, `  Args: ${json(c.arguments)}`)
      if (c.result !== undefined && c.result !== null) lines.push(`  Result: ${json(c.result)}`)
    }
    lines.push('')
  }
  return lines.join('\n')
}

export interface StatusDisplay {
  /** The key of its label in the language tables. */
  label: string
  kind: 'completed' | 'running' | 'failed' | 'pending' | 'stopped'
}

/** How a step's status is shown on its card. */
export function stepStatusDisplay(status: string, runActive = true): StatusDisplay {
  if (status === 'completed') return { label: 'status_completed', kind: 'completed' }
  // A step of a run that has ended (stopped, failed, interrupted) runs no more, whatever it was
  // when the run ended or its plan says.
  if (status === 'in_progress' || status === 'running') return runActive ? { label: 'status_running', kind: 'running' } : { label: 'status_stopped', kind: 'stopped' }
  if (status === 'failed') return { label: 'status_failed', kind: 'failed' }
  return { label: 'status_pending', kind: 'pending' }
}

/** The badge over a call's result: rows returned, a reconciliation's counts, rows ingested. */
export function resultBadge(result: unknown): string | null {
  let r = result
  if (typeof r === 'string') {
    try {
      r = JSON.parse(r)
    } catch {
      return null
    }
  }
  if (typeof r !== 'object' || r === null || Array.isArray(r)) return null
  const o = r as Record<string, unknown>
  if (o.row_count !== undefined) return `${o.row_count} ${o.row_count === 1 ? 'row returned' : 'rows returned'}`
  if (o.matched_count !== undefined) return `${o.matched_count} matched • ${o.discrepancy_count ?? 0} discrepancies `
  if (o.rows_loaded !== undefined) return `${o.rows_loaded} rows ingested `
  return null
}

/** A value as the tray prints it: objects as indented JSON, text unchanged, "null" for none. */
export function printable(value: unknown): string {
  if (value === undefined || value === null) return 'null'
  if (typeof value === 'string') return value
  return JSON.stringify(value, null, 2)
}
