// The run controller of one chat: it sends a task, follows the run through the back end's
// events until `start_agent_run` resolves with the run's record, and turns all of it into the
// message list and the live state the chat shows. A run still active when the view was reloaded
// is picked up again from its stored events and followed by polling.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef, watch } from 'vue'
import { cancelAgentRun, getActiveRun, getRunEvents, listRuns, startAgentRun, submitUserAnswer } from '../api/commands'
import { errorText, listen } from '../bridge'
import { describeToolLine, payloadText, retryText, stagnationText } from '../lib/agent/runText'
import { asObject, isActiveStatus, isObject, textOf as text, type AgentStep, type Json } from '../lib/agent/types'
import type { ChatMessage, FallbackNotice, QuestionPrompt, RunEvent, RunRecord, UserQuestionAnswer } from '../api/records'

const ENDED = new Set(['completed', 'failed', 'cancelled'])
export { isActiveStatus }

export const POLL_INTERVAL_MS = 1500

/** The plan file members of a "final_response" payload that carry a value ("planFile", "planGoal", "planStepsCount"). */
export function planFileMembers(payload: unknown): Json {
  const p = asObject(payload)
  const out: Json = {}
  if (typeof p.planFile === 'string') out.planFile = p.planFile
  if (typeof p.planGoal === 'string') out.planGoal = p.planGoal
  if (typeof p.planStepsCount === 'number') out.planStepsCount = p.planStepsCount
  return out
}

const copySteps = (steps: AgentStep[]): AgentStep[] =>
  steps.map((s) => ({ ...s, toolCalls: s.toolCalls.map((c) => ({ ...c })) }))

/**
 * The steps a finished answer keeps: those whose tool calls ran, as the back end stores them
 * with the message, so that the tray counts the same steps before and after a reload (the last
 * model turn, which only wrote the answer, is the answer itself).
 */
export const finishedSteps = (steps: AgentStep[]): AgentStep[] => copySteps(steps.filter((s) => s.toolCalls.length > 0))

/** The next animation frame, or a short timer where the page has no frames (tests, hidden tabs). */
const nextFrame = (fn: () => void) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : (setTimeout(fn, 16) as unknown as number)

export function useAgentRun() {
  const run = shallowRef<RunRecord | null>(null)
  const runId = ref<string | null>(null)
  const status = ref<string | null>(null)
  const messages = ref<ChatMessage[]>([])
  const stepActivities = ref<AgentStep[]>([])
  const streamBuffer = ref('')
  const toolStatus = ref<string | null>(null)
  const retryStatus = ref<string | null>(null)
  const fallbackNotice = ref<FallbackNotice | null>(null)
  const activePlan = ref<Json | null>(null)
  const pendingQuestion = ref<QuestionPrompt | null>(null)
  const error = ref<string | null>(null)
  const busy = ref(false)
  const lastInput = ref('')
  const lastRequest = shallowRef<Json | null>(null)
  const elapsedSeconds = ref(0)
  const isRunning = computed(() => busy.value || isActiveStatus(status.value))

  // A Stop pressed before any event named the run: the first event's run is cancelled and its
  // events are ignored from then on.
  let stopBeforeId = false
  let ignoredRunId: string | null = null
  // The user stopped the run: its later events and its record's error no longer speak for it.
  let stopped = false
  // The highest event sequence applied for the followed run, so that a replay and the live
  // events never apply one event twice.
  let lastSequence = -1
  // While the stored events of an attached run load, live ones wait here in arrival order.
  let held: Array<() => void> | null = null
  // What the run's "final_response" says of the plan file it wrote: the answer's plan card reads
  // it from the message's metadata, as it reads it from a stored answer.
  let planOfAnswer: Json = {}
  // Every reset starts a new generation; work begun in an older one leaves the chat alone.
  let generation = 0
  let pollTimer: ReturnType<typeof setTimeout> | null = null

  const lastStep = () => stepActivities.value[stepActivities.value.length - 1]
  const lastMessage = () => messages.value[messages.value.length - 1]
  const isStreamingAssistant = (m: ChatMessage | undefined) => !!m && m.role === 'assistant' && !!m.streaming

  function resetLive() {
    generation++
    flushDeltas(false)
    stepActivities.value = []
    streamBuffer.value = ''
    toolStatus.value = null
    retryStatus.value = null
    fallbackNotice.value = null
    activePlan.value = null
    pendingQuestion.value = null
    error.value = null
    run.value = null
    runId.value = null
    stopBeforeId = false
    ignoredRunId = null
    stopped = false
    lastSequence = -1
    held = null
    planOfAnswer = {}
  }

  /**
   * The metadata of the run's answer: the plan file when one was written, and the steps whose calls
   * ran, as the stored message keeps them, so the count stays the same after a reload. A run that
   * called nothing (a plan, an answer) keeps its steps, so its tray does not vanish as it ends.
   */
  const answerMetadata = (m: ChatMessage | undefined): Json => {
    const ran = finishedSteps(stepActivities.value)
    return { ...(m?.metadata ?? {}), ...planOfAnswer, steps: ran.length > 0 ? ran : copySteps(stepActivities.value) }
  }

  // Streamed text arrives in many small pieces; they are applied once per animation frame.
  let pendingDelta = ''
  let frameRequested = false
  function flushDeltas(apply = true) {
    const delta = pendingDelta
    pendingDelta = ''
    if (!apply || delta === '') return
    streamBuffer.value += delta
    const step = lastStep()
    if (step && step.streaming) step.thought += delta
    const last = lastMessage()
    if (isStreamingAssistant(last)) {
      last.metadata = { ...(last.metadata ?? {}), steps: copySteps(stepActivities.value) }
    } else {
      messages.value.push({
        id: `stream-${Date.now()}`,
        role: 'assistant',
        content: '',
        streaming: true,
        metadata: { steps: copySteps(stepActivities.value) },
      })
    }
  }
  function queueDelta(delta: string) {
    pendingDelta += delta
    if (frameRequested) return
    frameRequested = true
    nextFrame(() => {
      frameRequested = false
      flushDeltas()
    })
  }

  /** Every step stops streaming; the last assistant message takes the steps (and the output). */
  function finish() {
    flushDeltas()
    for (const s of stepActivities.value) {
      s.streaming = false
      if (s.status === 'running') s.status = 'completed'
    }
    const last = lastMessage()
    if (last && last.role === 'assistant') {
      last.streaming = false
      last.metadata = answerMetadata(last)
      if (!last.content && run.value?.output) last.content = run.value.output
    }
  }

  function applyEnded(record: RunRecord) {
    flushDeltas()
    if (record.output) {
      const last = lastMessage()
      if (isStreamingAssistant(last)) {
        finish()
        last.content = record.output
      } else if (streamBuffer.value !== '') {
        finish()
      } else {
        finish()
        messages.value.push({ id: `out-${record.id}`, role: 'assistant', content: record.output, metadata: answerMetadata(undefined) })
      }
    } else {
      finish()
    }
    if (record.error) error.value = record.error
  }

  function handleEvent(ev: RunEvent) {
    const p = asObject(ev.payload)
    switch (ev.eventType) {
      case 'model_request': {
        const prev = lastStep()
        if (prev && prev.status === 'running') {
          prev.status = 'completed'
          prev.streaming = false
        }
        const iteration = (typeof p.iteration === 'number' ? p.iteration : stepActivities.value.length) + 1
        stepActivities.value.push({ iteration, thought: '', streaming: true, model: text(p.model), toolCalls: [], status: 'running' })
        break
      }
      case 'tool_call': {
        toolStatus.value = `Tool: ${describeToolLine(ev.payload)}`
        streamBuffer.value = ''
        if (!lastStep()) stepActivities.value.push({ iteration: 1, thought: '', streaming: false, toolCalls: [], status: 'running' })
        const step = lastStep()
        step.streaming = false
        step.toolCalls.push({
          id: text(p.id) ?? `tool-${Date.now()}`,
          name: text(p.name) ?? 'tool',
          arguments: p.arguments ?? {},
          status: 'running',
        })
        break
      }
      case 'tool_result': {
        toolStatus.value = `Tool result: ${describeToolLine(ev.payload)}`
        streamBuffer.value = ''
        const calls = lastStep()?.toolCalls ?? []
        const id = text(p.toolCallId)
        const target = (id && calls.find((c) => c.id === id)) || calls.find((c) => c.status === 'running')
        if (target) {
          target.isError = p.isError === true
          target.status = target.isError ? 'failed' : 'completed'
          target.result = p.content
        }
        break
      }
      case 'permission_check':
        if (p.decision === 'confirm') {
          toolStatus.value = 'Awaiting permission…'
          status.value = 'awaiting_permission'
        }
        break
      case 'question_prompt':
        if (isObject(ev.payload)) askQuestion(ev.payload as unknown as QuestionPrompt)
        break
      case 'question_answered':
        pendingQuestion.value = null
        status.value = 'running'
        toolStatus.value = 'Response received, continuing execution…'
        break
      case 'retry_attempt':
        retryStatus.value = retryText(ev.payload)
        break
      case 'model_fallback':
        retryStatus.value = null
        fallbackNotice.value = {
          fromModel: text(p.fromModel) ?? 'primary',
          toModel: text(p.toModel) ?? 'fallback',
          reason: text(p.reason) ?? 'Provider error',
        }
        break
      case 'model_response': {
        retryStatus.value = null
        const step = lastStep()
        if (step && !step.thought && typeof p.content === 'string') step.thought = p.content
        break
      }
      case 'final_response': {
        retryStatus.value = null
        for (const s of stepActivities.value) {
          s.streaming = false
          if (s.status === 'running') s.status = 'completed'
        }
        planOfAnswer = planFileMembers(ev.payload)
        const answer = payloadText(ev.payload)
        if (answer !== null) {
          streamBuffer.value = answer
          const last = lastMessage()
          if (last && last.role === 'assistant') {
            last.content = answer
            last.streaming = false
            last.metadata = answerMetadata(last)
          } else {
            messages.value.push({ id: ev.id, role: 'assistant', content: answer, metadata: answerMetadata(undefined) })
          }
        }
        break
      }
      case 'plan_update':
        if (isObject(ev.payload)) activePlan.value = ev.payload
        break
      case 'stagnation_detected':
        toolStatus.value = stagnationText(ev.payload)
        break
      case 'error':
        retryStatus.value = null
        error.value = payloadText(ev.payload) || 'Run failed'
        break
      default:
        break
    }
  }

  function askQuestion(q: QuestionPrompt) {
    pendingQuestion.value = q
    status.value = 'awaiting_input'
    toolStatus.value = 'Awaiting your guidance…'
  }

  /** Whether an event of run `rid` is this chat's; adopts the run when none is followed yet. */
  function accepts(rid: unknown, adopt: boolean): boolean {
    const id = typeof rid === 'string' ? rid : null
    if (id && id === ignoredRunId) return false
    if (runId.value) return !id || id === runId.value
    if (stopBeforeId && id && adopt) {
      stopBeforeId = false
      ignoredRunId = id
      cancelAgentRun(id).catch((e) => console.error('Failed to cancel run:', e))
      return false
    }
    // A chat that is not running a task takes no other run's events.
    if (!isRunning.value) return false
    if (adopt && id) runId.value = id
    return true
  }

  function onRunEvent(raw: unknown) {
    if (!isObject(raw)) return
    const ev = raw as unknown as RunEvent
    if (typeof ev.eventType !== 'string') return
    if (!accepts(ev.runId, true)) return
    if (held) {
      held.push(() => applyLive(ev))
      return
    }
    applyLive(ev)
  }
  function applyLive(ev: RunEvent) {
    if (typeof ev.sequence === 'number') {
      if (ev.sequence <= lastSequence) return
      lastSequence = ev.sequence
    }
    flushDeltas()
    try {
      handleEvent(ev)
    } catch (e) {
      // One unreadable event must not stop the handling of the ones after it.
      console.error('Failed to apply run event:', e)
    }
  }

  function onRunStream(raw: unknown) {
    if (!isObject(raw) || typeof raw.delta !== 'string') return
    if (!accepts(raw.runId, false)) return
    const delta = raw.delta
    if (held) held.push(() => queueDelta(delta))
    else queueDelta(delta)
  }

  function onRunQuestion(raw: unknown) {
    if (!isObject(raw) || typeof raw.requestId !== 'string') return
    if (!accepts(raw.runId, true)) return
    const q = raw as unknown as QuestionPrompt
    if (held) held.push(() => askQuestion(q))
    else askQuestion(q)
  }

  const unlisten = [
    listen('run:event', (e) => onRunEvent(e.payload)),
    listen('run:stream', (e) => onRunStream(e.payload)),
    listen('run:question', (e) => onRunQuestion(e.payload)),
  ]

  function stopPoll() {
    if (pollTimer !== null) clearTimeout(pollTimer)
    pollTimer = null
  }
  function armPoll() {
    stopPoll()
    const followed = runId.value
    pollTimer = setTimeout(async () => {
      pollTimer = null
      if (!followed || runId.value !== followed || !isActiveStatus(status.value)) return
      try {
        const runs = (await listRuns()) ?? []
        const found = runs.find((r) => r.id === followed)
        if (runId.value !== followed) return
        if (found && ENDED.has(found.status)) {
          run.value = found
          status.value = found.status
          busy.value = false
          applyEnded(found)
          return
        }
      } catch (e) {
        console.error('Poll active run error:', e)
      }
      if (runId.value === followed && isActiveStatus(status.value)) armPoll()
    }, POLL_INTERVAL_MS)
  }

  async function start(request: Json): Promise<RunRecord> {
    resetLive()
    const mine = generation
    busy.value = true
    status.value = 'pending'
    lastRequest.value = { ...request }
    lastInput.value = typeof request.input === 'string' ? request.input : ''
    messages.value.push({ id: `user-${Date.now()}`, role: 'user', content: lastInput.value })
    let record: RunRecord | null = null
    try {
      record = await startAgentRun(request)
      if (generation === mine) {
        run.value = record
        runId.value = record.id
        status.value = record.status
        if (stopped && record.status === 'cancelled') finish()
        else applyEnded(record)
      }
      return record
    } catch (e) {
      // A run the user stopped may end with the back end's "cancelled" failure: it stays a
      // cancelled run, not a failed one.
      if (generation === mine && !stopped) {
        error.value = errorText(e)
        status.value = 'failed'
      }
      throw e
    } finally {
      busy.value = false
      if (generation === mine && record && (status.value === 'pending' || status.value === 'running')) {
        status.value = record.status
      }
    }
  }

  async function retry(overrides: Json = {}) {
    if (!lastRequest.value) return
    const last = lastMessage()
    if (last && last.role === 'assistant' && (last.streaming || !last.content.trim())) messages.value.pop()
    if (lastMessage()?.role === 'user') messages.value.pop()
    try {
      await start({ ...lastRequest.value, ...overrides })
    } catch (e) {
      console.error('Retry error:', e)
    }
  }

  async function cancel(): Promise<boolean> {
    stopPoll()
    busy.value = false
    status.value = 'cancelled'
    stopped = true
    finish()
    const id = run.value?.id ?? runId.value
    if (!id) {
      stopBeforeId = true
      return true
    }
    ignoredRunId = id
    try {
      return (await cancelAgentRun(id)) === true
    } catch (e) {
      console.error('Failed to cancel run:', e)
      return false
    }
  }

  function setMessages(list: ChatMessage[]) {
    messages.value = list
    resetLive()
  }

  function clearMessages() {
    stopPoll()
    messages.value = []
    run.value = null
    status.value = null
    resetLive()
  }

  async function attachToActiveRun(record: RunRecord) {
    resetLive()
    const mine = generation
    run.value = record
    runId.value = record.id
    status.value = record.status
    busy.value = isActiveStatus(record.status)
    error.value = record.error ?? null
    lastInput.value = record.input ?? ''
    held = []
    try {
      const events = (await getRunEvents(record.id)) ?? []
      if (generation !== mine) return
      for (const ev of events) applyLive(ev)
    } catch (e) {
      console.error('Failed to load historical run events:', e)
    }
    if (generation !== mine) return
    const waiting = held ?? []
    held = null
    for (const apply of waiting) apply()
    const input = lastInput.value.trim()
    if (input && !messages.value.some((m) => m.role === 'user' && m.content.trim() === input)) {
      messages.value.push({ id: `user-${record.id}`, role: 'user', content: lastInput.value })
    }
    if (isActiveStatus(status.value) && !isStreamingAssistant(lastMessage())) {
      messages.value.push({
        id: `stream-${record.id}`,
        role: 'assistant',
        content: streamBuffer.value,
        streaming: true,
        metadata: { steps: copySteps(stepActivities.value) },
      })
    }
    armPoll()
  }

  async function syncActiveRun(conversationId?: string | null, projectId?: string | null): Promise<RunRecord | null> {
    let record: RunRecord | null = null
    try {
      record = await getActiveRun(conversationId, projectId)
    } catch (e) {
      console.error('Failed to check active run:', e)
      return null
    }
    if (!record) return null
    await attachToActiveRun(record)
    return record
  }

  async function submitAnswer(answer: UserQuestionAnswer): Promise<boolean> {
    if (!pendingQuestion.value) return false
    try {
      const ok = (await submitUserAnswer(answer as unknown as Json)) === true
      if (ok) {
        pendingQuestion.value = null
        status.value = 'running'
        toolStatus.value = 'Processing user response…'
      }
      return ok
    } catch (e) {
      error.value = errorText(e) || 'Failed to submit answer'
      return false
    }
  }

  // The elapsed seconds of the run in progress, for the status line.
  let ticker: ReturnType<typeof setInterval> | null = null
  watch(
    isRunning,
    (running) => {
      if (ticker !== null) clearInterval(ticker)
      ticker = null
      if (!running) return
      elapsedSeconds.value = 0
      ticker = setInterval(() => elapsedSeconds.value++, 1000)
    },
    { immediate: true },
  )

  if (getCurrentScope()) {
    onScopeDispose(() => {
      for (const u of unlisten) u()
      stopPoll()
      if (ticker !== null) clearInterval(ticker)
    })
  }

  return {
    run,
    runId,
    status,
    messages,
    stepActivities,
    streamBuffer,
    toolStatus,
    retryStatus,
    fallbackNotice,
    activePlan,
    pendingQuestion,
    error,
    busy,
    isRunning,
    lastInput,
    lastRequest,
    elapsedSeconds,
    start,
    retry,
    cancel,
    setMessages,
    clearMessages,
    syncActiveRun,
    attachToActiveRun,
    submitAnswer,
  }
}

export type AgentRunController = ReturnType<typeof useAgentRun>
