// What the chat knows of its run, and how each thing that happens changes it: the back end's
// events and streamed text, the run's record, and the user's start, Stop and answer. `foldRun`
// never changes the state it is given; it answers a new one, so a sequence of inputs can be
// replayed and compared. The controller that subscribes, polls and calls the back end keeps the
// latest state and does what the state asks of it (`toCancel`).
import type { ChatMessage, FallbackNotice, QuestionPrompt } from '../../api/records'
import { cutOf } from './messages'
import { describeToolLine, payloadText, retryText, stagnationText } from './runText'
import type { RunEvent, RunRecord } from '../../api/records'
import { asObject, isActiveStatus, isEndedStatus, isObject, textOf as text, type AgentStep, type Json } from './types'

/** What arrives from the back end while a run goes on: held while a replay loads. */
export type LiveInput =
  | { kind: 'event'; event: RunEvent }
  | { kind: 'delta'; runId?: unknown; delta: string }
  | { kind: 'question'; runId?: unknown; question: QuestionPrompt }

export type RunInput =
  | LiveInput
  /** The streamed text gathered since the last frame is shown. */
  | { kind: 'frame' }
  /** The user sends a task. */
  | { kind: 'start'; request: Json }
  /** The start of `generation` resolved with the run's record, or failed. */
  | { kind: 'started'; record: RunRecord; generation: number }
  | { kind: 'startFailed'; error: string; generation: number }
  /** A followed run was found ended (by polling). */
  | { kind: 'ended'; record: RunRecord }
  | { kind: 'stop' }
  /** The failed or empty attempt's messages go before the task is sent again. */
  | { kind: 'retry' }
  /** A run still active when the chat was opened is followed; then its stored events. */
  | { kind: 'attach'; record: RunRecord }
  | { kind: 'replayed'; events: RunEvent[]; generation: number }
  | { kind: 'answered' }
  | { kind: 'answerFailed'; error: string }
  /** A session's stored messages are shown anew. */
  | { kind: 'session'; messages: ChatMessage[] }
  /** The message list is replaced and nothing else (older pages put in front). */
  | { kind: 'messages'; messages: ChatMessage[] }
  | { kind: 'clear' }

export interface RunState {
  run: RunRecord | null
  runId: string | null
  status: string | null
  messages: ChatMessage[]
  steps: AgentStep[]
  streamBuffer: string
  toolStatus: string | null
  retryStatus: string | null
  fallbackNotice: FallbackNotice | null
  activePlan: Json | null
  pendingQuestion: QuestionPrompt | null
  error: string | null
  busy: boolean
  lastInput: string
  lastRequest: Json | null
  /** Streamed text arrives in many small pieces; they are shown once per frame. */
  pendingDelta: string
  /** A Stop pressed before any event named the run: the first event's run is cancelled. */
  stopBeforeId: boolean
  /** The runs the user stopped: their later events no longer speak for the chat, nor for a task sent after. */
  ignoredRunIds: readonly string[]
  stopped: boolean
  /** The highest event sequence applied, so that a replay and the live events never apply one twice. */
  lastSequence: number
  /** While the stored events of an attached run load, live ones wait here in arrival order. */
  held: LiveInput[] | null
  /** What the run's "final_response" says of the plan file it wrote, for the answer's plan card, and of a cut answer ("cut"). */
  planOfAnswer: Json
  /** Every reset starts a new generation; a start or replay of an older one leaves the chat alone. */
  generation: number
  /** The generation of the start whose record is awaited: only its answer ends the busy state it began. */
  pendingStart: number | null
  /** The run this input asks the controller to cancel at the back end. */
  toCancel: string | null
}

export const initialRunState = (): RunState => ({
  run: null,
  runId: null,
  status: null,
  messages: [],
  steps: [],
  streamBuffer: '',
  toolStatus: null,
  retryStatus: null,
  fallbackNotice: null,
  activePlan: null,
  pendingQuestion: null,
  error: null,
  busy: false,
  lastInput: '',
  lastRequest: null,
  pendingDelta: '',
  stopBeforeId: false,
  ignoredRunIds: [],
  stopped: false,
  lastSequence: -1,
  held: null,
  planOfAnswer: {},
  generation: 0,
  pendingStart: null,
  toCancel: null,
})

export const isRunningState = (s: RunState) => s.busy || isActiveStatus(s.status)

/**
 * The followed run's record says it ended. Its reply and its events come by different ways, so
 * some of its events can still arrive after it.
 */
const runEnded = (s: RunState) => !!s.runId && !s.busy && isEndedStatus(s.status)

/** The task of a run found going on, as it would be sent again. */
function requestOfRecord(record: RunRecord): Json {
  const request: Json = { input: record.input ?? '' }
  for (const key of ['agentId', 'projectId', 'conversationId', 'modelProfileId'] as const) {
    const value = record[key]
    if (typeof value === 'string' && value) request[key] = value
  }
  return request
}

/** What a message of the back end's run channels ("run:event", "run:stream", "run:question") brings; none when unreadable. */
export function liveInputOf(channel: string, raw: unknown): LiveInput | null {
  if (!isObject(raw)) return null
  if (channel === 'run:event') return typeof raw.eventType === 'string' ? { kind: 'event', event: raw as unknown as RunEvent } : null
  if (channel === 'run:stream') return typeof raw.delta === 'string' ? { kind: 'delta', runId: raw.runId, delta: raw.delta } : null
  if (channel === 'run:question') {
    return typeof raw.requestId === 'string' ? { kind: 'question', runId: raw.runId, question: raw as unknown as QuestionPrompt } : null
  }
  return null
}

/** The plan file members of a "final_response" payload that carry a value ("planFile", "planGoal", "planStepsCount"). */
export function planFileMembers(payload: unknown): Json {
  const p = asObject(payload)
  const out: Json = {}
  if (typeof p.planFile === 'string') out.planFile = p.planFile
  if (typeof p.planGoal === 'string') out.planGoal = p.planGoal
  if (typeof p.planStepsCount === 'number') out.planStepsCount = p.planStepsCount
  return out
}

/** Whether a message stands for a run read back from its record (a run that did not complete). */
export const isFromPastRun = (m: ChatMessage) => isObject(m.metadata) && isObject(m.metadata.pastRun)

const copySteps = (steps: AgentStep[]): AgentStep[] =>
  steps.map((s) => ({ ...s, toolCalls: s.toolCalls.map((c) => ({ ...c })) }))

/**
 * The steps a finished answer keeps: those whose tool calls ran, as the back end stores them
 * with the message, so that the tray counts the same steps before and after a reload (the last
 * model turn, which only wrote the answer, is the answer itself).
 */
export const finishedSteps = (steps: AgentStep[]): AgentStep[] => copySteps(steps.filter((s) => s.toolCalls.length > 0))

const lastOf = <T>(list: T[]): T | undefined => list[list.length - 1]
const withLast = <T>(list: T[], item: T): T[] => [...list.slice(0, -1), item]
const isStreamingAssistant = (m: ChatMessage | undefined) => !!m && m.role === 'assistant' && !!m.streaming
const settled = (steps: AgentStep[]): AgentStep[] =>
  steps.map((s) => ({ ...s, streaming: false, status: s.status === 'running' ? 'completed' : s.status }))

// The helpers below work on the fresh copy `foldRun` made of the state: they replace its members
// with new values and never change an array or object the old state holds.

/** A new run or session: everything of the last run goes; the messages and the run's status stay. */
function reset(s: RunState) {
  const { messages, status, busy, pendingStart, lastInput, lastRequest, toCancel, ignoredRunIds, generation } = s
  Object.assign(s, initialRunState(), { messages, status, busy, pendingStart, lastInput, lastRequest, toCancel, ignoredRunIds, generation: generation + 1 })
}

/**
 * The metadata of the run's answer: the plan file when one was written, and the steps whose calls
 * ran, as the stored message keeps them, so the count stays the same after a reload. A run that
 * called nothing (a plan, an answer) keeps its steps, so its tray does not vanish as it ends.
 * The run's id, which the stored answer carries too, finds the answer among the stored messages
 * once the chat has let go of older ones.
 */
function answerMetadata(s: RunState, m: ChatMessage | undefined): Json {
  const ran = finishedSteps(s.steps)
  const run = s.runId ? { runId: s.runId } : {}
  return { ...(m?.metadata ?? {}), ...s.planOfAnswer, ...run, steps: ran.length > 0 ? ran : copySteps(s.steps) }
}

function flushDeltas(s: RunState, now: number) {
  const delta = s.pendingDelta
  if (delta === '') return
  s.pendingDelta = ''
  s.streamBuffer += delta
  const step = lastOf(s.steps)
  if (step && step.streaming) s.steps = withLast(s.steps, { ...step, thought: step.thought + delta })
  const last = lastOf(s.messages)
  if (last && isStreamingAssistant(last)) {
    s.messages = withLast(s.messages, { ...last, metadata: { ...(last.metadata ?? {}), steps: copySteps(s.steps) } })
  } else {
    s.messages = [
      ...s.messages,
      { id: `stream-${now}`, role: 'assistant', content: '', streaming: true, metadata: { steps: copySteps(s.steps) } },
    ]
  }
}

/** Every step stops streaming; the last assistant message takes the steps (and the output). */
function finish(s: RunState, now: number) {
  flushDeltas(s, now)
  s.steps = settled(s.steps)
  const last = lastOf(s.messages)
  if (last && last.role === 'assistant') {
    const done: ChatMessage = { ...last, streaming: false, metadata: answerMetadata(s, last) }
    if (!done.content && s.run?.output) done.content = s.run.output
    s.messages = withLast(s.messages, done)
  }
}

function applyEnded(s: RunState, record: RunRecord, now: number) {
  flushDeltas(s, now)
  const output = record.output
  if (output) {
    const streamed = isStreamingAssistant(lastOf(s.messages))
    const buffered = s.streamBuffer !== ''
    finish(s, now)
    if (streamed) s.messages = withLast(s.messages, { ...lastOf(s.messages)!, content: output })
    else if (!buffered) s.messages = [...s.messages, { id: `out-${record.id}`, role: 'assistant', content: output, metadata: answerMetadata(s, undefined) }]
  } else {
    finish(s, now)
  }
  if (record.error) s.error = record.error
}

/**
 * The start of `generation` has its answer. It ends the busy state only when it is the start that
 * began it: a start the user stopped, in a session since left, says nothing of the one sent after.
 */
function endStart(s: RunState, generation: number) {
  if (s.pendingStart !== generation) return
  s.pendingStart = null
  s.busy = false
}

function askQuestion(s: RunState, q: QuestionPrompt) {
  s.pendingQuestion = q
  s.status = 'awaiting_input'
  s.toolStatus = 'Awaiting your guidance…'
}

function applyEvent(s: RunState, ev: RunEvent, now: number, root: string | null) {
  const p = asObject(ev.payload)
  switch (ev.eventType) {
    case 'model_request': {
      const prev = lastOf(s.steps)
      if (prev && prev.status === 'running') s.steps = withLast(s.steps, { ...prev, status: 'completed', streaming: false })
      const iteration = (typeof p.iteration === 'number' ? p.iteration : s.steps.length) + 1
      s.steps = [...s.steps, { iteration, thought: '', streaming: true, model: text(p.model), toolCalls: [], status: 'running' }]
      break
    }
    case 'tool_call': {
      s.toolStatus = `Tool: ${describeToolLine(ev.payload, root)}`
      s.streamBuffer = ''
      if (s.steps.length === 0) s.steps = [{ iteration: 1, thought: '', streaming: false, toolCalls: [], status: 'running' }]
      const step = lastOf(s.steps)!
      const call = { id: text(p.id) ?? `tool-${now}`, name: text(p.name) ?? 'tool', arguments: p.arguments ?? {}, status: 'running' }
      s.steps = withLast(s.steps, { ...step, streaming: false, toolCalls: [...step.toolCalls, call] })
      break
    }
    case 'tool_result': {
      s.streamBuffer = ''
      const step = lastOf(s.steps)
      const calls = step?.toolCalls ?? []
      const id = text(p.toolCallId)
      const target = (id && calls.find((c) => c.id === id)) || calls.find((c) => c.status === 'running')
      // A result carries no arguments: its line names the call it answers, with that call's path,
      // rather than a verb with nothing after it.
      s.toolStatus = `Tool result: ${describeToolLine(target ? { name: target.name, arguments: target.arguments } : ev.payload, root)}`
      if (step && target) {
        const isError = p.isError === true
        const done = { ...target, isError, status: isError ? 'failed' : 'completed', result: p.content }
        s.steps = withLast(s.steps, { ...step, toolCalls: calls.map((c) => (c === target ? done : c)) })
      }
      break
    }
    case 'permission_check':
      if (p.decision === 'confirm') {
        s.toolStatus = 'Awaiting permission…'
        s.status = 'awaiting_permission'
      }
      break
    case 'question_prompt':
      if (isObject(ev.payload)) askQuestion(s, ev.payload as unknown as QuestionPrompt)
      break
    case 'question_answered':
      s.pendingQuestion = null
      s.status = 'running'
      s.toolStatus = 'Response received, continuing execution…'
      break
    case 'retry_attempt':
      s.retryStatus = retryText(ev.payload)
      break
    case 'model_fallback':
      s.retryStatus = null
      s.fallbackNotice = {
        fromModel: text(p.fromModel) ?? 'primary',
        toModel: text(p.toModel) ?? 'fallback',
        reason: text(p.reason) ?? 'Provider error',
      }
      break
    case 'model_response': {
      s.retryStatus = null
      const step = lastOf(s.steps)
      if (step && !step.thought && typeof p.content === 'string') s.steps = withLast(s.steps, { ...step, thought: p.content })
      break
    }
    case 'final_response': {
      s.retryStatus = null
      s.steps = settled(s.steps)
      s.planOfAnswer = { ...planFileMembers(ev.payload), ...(cutOf(ev.payload) ? { cut: cutOf(ev.payload) } : {}) }
      const answer = payloadText(ev.payload)
      if (answer !== null) {
        s.streamBuffer = answer
        const last = lastOf(s.messages)
        if (last && last.role === 'assistant') {
          s.messages = withLast(s.messages, { ...last, content: answer, streaming: false, metadata: answerMetadata(s, last) })
        } else {
          s.messages = [...s.messages, { id: ev.id, role: 'assistant', content: answer, metadata: answerMetadata(s, undefined) }]
        }
      } else if (runEnded(s)) {
        // The run's record came first and gave the answer; the plan file the run wrote still goes with it.
        const last = lastOf(s.messages)
        if (last && last.role === 'assistant') s.messages = withLast(s.messages, { ...last, metadata: { ...(last.metadata ?? {}), ...s.planOfAnswer } })
      }
      break
    }
    case 'plan_update':
      if (isObject(ev.payload)) s.activePlan = ev.payload
      break
    case 'stagnation_detected':
      s.toolStatus = stagnationText(ev.payload)
      break
    case 'error':
      s.retryStatus = null
      s.error = payloadText(ev.payload) || 'Run failed'
      break
    default:
      break
  }
}

/** Whether the event was applied before: a replay and the live events never apply one twice. */
function seen(s: RunState, ev: RunEvent): boolean {
  if (typeof ev.sequence !== 'number') return false
  if (ev.sequence <= s.lastSequence) return true
  s.lastSequence = ev.sequence
  return false
}

/**
 * A stored "stream_delta" holds the text that had streamed when a model call failed or was
 * stopped. Live, that text came as "run:stream" pieces; read back, it is the step's thought again.
 */
function replayStoredStream(s: RunState, ev: RunEvent) {
  if (seen(s, ev)) return
  const text = payloadText(ev.payload)
  const step = lastOf(s.steps)
  if (step && text) s.steps = withLast(s.steps, { ...step, thought: step.thought + text })
}

function applyLive(s: RunState, ev: RunEvent, now: number, root: string | null) {
  if (seen(s, ev)) return
  flushDeltas(s, now)
  try {
    applyEvent(s, ev, now, root)
  } catch (e) {
    // One unreadable event must not stop the handling of the ones after it.
    console.error('Failed to apply run event:', e)
  }
}

/** Whether an input of run `rid` is this chat's; adopts the run when none is followed yet. */
function admit(s: RunState, rid: unknown, adopt: boolean): boolean {
  const id = typeof rid === 'string' ? rid : null
  if (id && s.ignoredRunIds.includes(id)) return false
  if (s.runId) return !id || id === s.runId
  if (s.stopBeforeId && id && adopt) {
    s.stopBeforeId = false
    s.ignoredRunIds = [...s.ignoredRunIds, id]
    s.toCancel = id
    return false
  }
  // A chat that is not running a task takes no other run's events.
  if (!isRunningState(s)) return false
  if (adopt && id) s.runId = id
  return true
}

function applyHeld(s: RunState, input: LiveInput, now: number, root: string | null) {
  if (input.kind === 'event') applyLive(s, input.event, now, root)
  else if (input.kind === 'delta') s.pendingDelta += input.delta
  else askQuestion(s, input.question)
}

function receive(s: RunState, input: LiveInput, now: number, root: string | null) {
  const rid = input.kind === 'event' ? input.event.runId : input.runId
  if (!admit(s, rid, input.kind !== 'delta')) return
  // The record's output is the whole answer: text streamed before it, arriving late, would only
  // open a second, empty answer below it.
  if (input.kind === 'delta' && runEnded(s)) return
  if (s.held) s.held = [...s.held, input]
  else applyHeld(s, input, now, root)
}

/**
 * The state after `input`, at the time `now` (which names the messages and calls it makes). The
 * status line names the paths of a call inside the project's folder `root` relative to it.
 */
export function foldRun(state: RunState, input: RunInput, now: number, root: string | null = null): RunState {
  const s: RunState = { ...state, toCancel: null }
  switch (input.kind) {
    case 'event':
    case 'delta':
    case 'question':
      receive(s, input, now, root)
      break
    case 'frame':
      flushDeltas(s, now)
      break
    case 'start': {
      // The run followed until now has ended (or failed, and this is its retry): its late events
      // and text speak neither for the new task nor before the new run has named itself.
      const previous = s.run?.id ?? s.runId
      reset(s)
      if (previous && !s.ignoredRunIds.includes(previous)) s.ignoredRunIds = [...s.ignoredRunIds, previous]
      s.busy = true
      s.pendingStart = s.generation
      s.status = 'pending'
      s.lastRequest = { ...input.request }
      s.lastInput = typeof input.request.input === 'string' ? input.request.input : ''
      s.messages = [...s.messages, { id: `user-${now}`, role: 'user', content: s.lastInput }]
      break
    }
    case 'started':
      if (input.generation === s.generation) {
        const record = input.record
        s.run = record
        s.runId = record.id
        s.status = record.status
        if (s.stopped && record.status === 'cancelled') finish(s, now)
        else applyEnded(s, record, now)
      }
      endStart(s, input.generation)
      break
    case 'startFailed':
      // A run the user stopped may end with the back end's "cancelled" failure: it stays a
      // cancelled run, not a failed one.
      if (input.generation === s.generation && !s.stopped) {
        s.error = input.error
        s.status = 'failed'
      }
      endStart(s, input.generation)
      break
    case 'ended':
      s.run = input.record
      s.status = input.record.status
      s.busy = false
      applyEnded(s, input.record, now)
      break
    case 'stop': {
      s.busy = false
      s.pendingStart = null
      s.status = 'cancelled'
      s.stopped = true
      finish(s, now)
      const id = s.run?.id ?? s.runId
      if (!id) s.stopBeforeId = true
      else {
        s.ignoredRunIds = [...s.ignoredRunIds, id]
        s.toCancel = id
      }
      break
    }
    case 'retry': {
      const last = lastOf(s.messages)
      if (last && last.role === 'assistant' && (last.streaming || !last.content.trim())) s.messages = s.messages.slice(0, -1)
      if (lastOf(s.messages)?.role === 'user') s.messages = s.messages.slice(0, -1)
      break
    }
    case 'attach': {
      const record = input.record
      reset(s)
      s.run = record
      s.runId = record.id
      s.status = record.status
      s.busy = isActiveStatus(record.status)
      s.pendingStart = null
      s.error = record.error ?? null
      s.lastInput = record.input ?? ''
      // Retry sends this run's task again, also in a chat that did not send it (opened anew).
      s.lastRequest = requestOfRecord(record)
      s.held = []
      break
    }
    case 'replayed': {
      if (input.generation !== s.generation) break
      for (const ev of input.events) {
        if (ev.eventType === 'stream_delta') replayStoredStream(s, ev)
        else applyLive(s, ev, now, root)
      }
      const waiting = s.held ?? []
      s.held = null
      for (const held of waiting) applyHeld(s, held, now, root)
      const id = s.runId
      const asked = s.lastInput.trim()
      // The task of another run that did not complete may read the same: it is not this run's.
      if (asked && !s.messages.some((m) => m.role === 'user' && !isFromPastRun(m) && m.content.trim() === asked)) {
        s.messages = [...s.messages, { id: `user-${id}`, role: 'user', content: s.lastInput }]
      }
      if (isActiveStatus(s.status) && !isStreamingAssistant(lastOf(s.messages))) {
        const placeholder = { id: `stream-${id}`, role: 'assistant', content: s.streamBuffer, streaming: true, metadata: { steps: copySteps(s.steps) } }
        s.messages = [...s.messages, placeholder]
      }
      break
    }
    case 'answered':
      s.pendingQuestion = null
      s.status = 'running'
      s.toolStatus = 'Processing user response…'
      break
    case 'answerFailed':
      s.error = input.error
      break
    case 'session':
      s.messages = input.messages
      reset(s)
      // The run of the session left is no longer followed: its active status does not belong to
      // this one, which stays busy only while a start of its own is still to be answered (a run
      // going on here is attached anew when the session is opened).
      if (isActiveStatus(s.status)) s.status = null
      s.busy = s.pendingStart !== null
      break
    case 'messages':
      s.messages = input.messages
      break
    case 'clear':
      s.messages = []
      s.run = null
      s.status = null
      reset(s)
      break
  }
  return s
}
