// The runs of a session that did not complete, drawn among its stored messages. A conversation
// keeps only the exchanges of completed runs (that is what the model is sent as history); a run
// that failed, was stopped or was cut short by the end of the program is read back from its
// record and its events: the task as typed, what the model had written, the steps that ran, and
// how it ended.
import type { ChatMessage, RunEvent, RunRecord } from '../../api/records'
import { finishedSteps, foldRun, initialRunState } from './runFold'
import { asObject, isEndedStatus, isObject, type AgentStep, type Json } from './types'

/** How a run that did not complete ended, as the chat tells it. */
export type RunEnding = { kind: 'failed'; reason: string } | { kind: 'cancelled' } | { kind: 'interrupted' }

/** The start of the text a run gets when the program that ran it ended before it did. */
const INTERRUPTED = 'Execution interrupted'

export function runEnding(record: Pick<RunRecord, 'status' | 'error'>): RunEnding {
  if (record.status === 'cancelled') return { kind: 'cancelled' }
  const error = record.error?.trim() ?? ''
  if (error.startsWith(INTERRUPTED)) return { kind: 'interrupted' }
  return { kind: 'failed', reason: error || 'Run failed' }
}

/** A run of the session to be drawn in its place: one that ended without completing. */
export const isPastRun = (record: RunRecord) => isEndedStatus(record.status) && record.status !== 'completed'

/** What the answer of a past run carries in its metadata: the run and its end. */
export interface PastRunMark {
  runId: string
  input: string
  ending: RunEnding
}

export function pastRunMark(metadata: unknown): PastRunMark | null {
  const mark = isObject(metadata) ? metadata.pastRun : null
  if (!isObject(mark) || typeof mark.runId !== 'string' || !isObject(mark.ending)) return null
  return { runId: mark.runId, input: typeof mark.input === 'string' ? mark.input : '', ending: mark.ending as RunEnding }
}

/**
 * A call that never got its result when the run ended did not run to an end. The calls the
 * model's last answer asked for are recorded as calls only once they are let through, so a run
 * that ended while one waited for the user's word has it only in that answer: it is added as
 * pending.
 */
function unfinishedCalls(steps: AgentStep[], events: RunEvent[]): AgentStep[] {
  const marked = steps.map((s) => ({ ...s, toolCalls: s.toolCalls.map((c) => (c.status === 'running' ? { ...c, status: 'pending' } : c)) }))
  const last = marked[marked.length - 1]
  const answer = [...events].reverse().find((e) => e.eventType === 'model_response' || e.eventType === 'model_request')
  const asked = answer?.eventType === 'model_response' ? asObject(answer.payload).toolCalls : null
  if (!last || !Array.isArray(asked)) return marked
  const known = new Set(last.toolCalls.map((c) => c.id))
  const waiting = asked
    .filter(isObject)
    .filter((c) => typeof c.id === 'string' && !known.has(c.id))
    .map((c) => ({ id: c.id as string, name: typeof c.name === 'string' ? c.name : 'tool', arguments: c.arguments ?? {}, status: 'pending' }))
  return waiting.length === 0 ? marked : [...marked.slice(0, -1), { ...last, toolCalls: [...last.toolCalls, ...waiting] }]
}

/**
 * The task and the answer of a run that ended without completing, as the chat shows them: its
 * stored events are folded as a reload folds those of a run still going, and the text the model
 * wrote last (that of the last step) is the answer so far; the steps whose calls ran or waited go
 * in the tray.
 */
export function pastRunMessages(record: RunRecord, events: RunEvent[]): ChatMessage[] {
  let s = foldRun(initialRunState(), { kind: 'attach', record }, 0)
  s = foldRun(s, { kind: 'replayed', events, generation: s.generation }, 0)
  s = foldRun(s, { kind: 'ended', record }, 0)
  const steps = unfinishedCalls(s.steps, events)
  const last = steps[steps.length - 1]
  const answer = last?.thought ?? ''
  const input = record.input ?? ''
  const mark: PastRunMark = { runId: record.id, input, ending: runEnding(record) }
  const at = record.createdAt ? { createdAt: record.createdAt } : {}
  const task: ChatMessage = { id: `task-${record.id}`, role: 'user', content: input, metadata: { pastRun: { runId: record.id } }, ...at }
  const metadata: Json = { steps: finishedSteps(steps), pastRun: mark }
  return [task, { id: `ended-${record.id}`, role: 'assistant', content: answer, metadata, ...at }]
}

const timeOf = (m: { createdAt?: string }) => {
  const t = m.createdAt ? Date.parse(m.createdAt) : NaN
  return Number.isNaN(t) ? null : t
}

/**
 * Stored messages with the past runs' messages in their places by time. Only the runs from
 * `from` on (a time; none: all) and before `until` (none: no end) are put in, so that a page of
 * older messages loaded later brings the runs of its own stretch. Each run's two messages stay
 * together; a run starts before a stored message of the same time.
 */
export function interleavePastRuns(stored: ChatMessage[], runs: ChatMessage[][], from?: string | null, until?: string | null): ChatMessage[] {
  const lower = from ? Date.parse(from) : -Infinity
  const upper = until ? Date.parse(until) : Infinity
  const chosen = runs
    .map((pair) => ({ pair, at: timeOf(pair[0]) }))
    .filter((r): r is { pair: ChatMessage[]; at: number } => r.at !== null && r.at >= lower && r.at < upper)
    .sort((a, b) => a.at - b.at)
  const out: ChatMessage[] = []
  let next = 0
  for (const m of stored) {
    const at = timeOf(m)
    while (next < chosen.length && at !== null && chosen[next].at <= at) out.push(...chosen[next++].pair)
    out.push(m)
  }
  while (next < chosen.length) out.push(...chosen[next++].pair)
  return out
}
