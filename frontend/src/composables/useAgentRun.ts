// The run controller of one chat: it sends a task, follows the run through the back end's
// events until `start_agent_run` resolves with the run's record, and keeps what the chat shows
// of it. What each of those does to the chat's state is `foldRun`'s; here are the subscriptions,
// the calls to the back end, the frame that shows streamed text, and the polling that follows a
// run still active when the view was reloaded.
import { computed, getCurrentScope, onScopeDispose, shallowRef, type ComputedRef } from 'vue'
import { cancelAgentRun, getActiveRun, getRunEvents, listRuns, startAgentRun, submitUserAnswer } from '../api/commands'
import { errorText, listen } from '../bridge'
import { foldRun, initialRunState, isRunningState, liveInputOf, type RunInput, type RunState } from '../lib/agent/runFold'
import { isActiveStatus, isEndedStatus, type Json } from '../lib/agent/types'
import type { ChatMessage, RunEvent, RunRecord, UserQuestionAnswer } from '../api/records'
import { useElapsedSeconds } from './useElapsedSeconds'

export const POLL_INTERVAL_MS = 1500

/** The next animation frame, or a short timer where the page has no frames (tests, hidden tabs). */
const nextFrame = (fn: () => void) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : (setTimeout(fn, 16) as unknown as number)

/** A failed call's handler: it logs the failure and answers `value` in place of the call's own. */
const failed = <T>(what: string, value: T) => (e: unknown): T => {
  console.error(what, e)
  return value
}

/** `projectRoot`: the folder of the chat's project, whose paths the status line names relative to it. */
export function useAgentRun(projectRoot: () => string | null | undefined = () => null) {
  const state = shallowRef<RunState>(initialRunState())
  const member = <K extends keyof RunState>(key: K) => computed(() => state.value[key])
  const members = <K extends keyof RunState>(...keys: K[]) =>
    Object.fromEntries(keys.map((k) => [k, member(k)])) as { [P in K]: ComputedRef<RunState[P]> }
  const isRunning = computed(() => isRunningState(state.value))
  let frameRequested = false
  let pollTimer: ReturnType<typeof setTimeout> | null = null

  const cancelRun = (id: string) => cancelAgentRun(id).then((ok) => ok === true, failed('Failed to cancel run:', false))

  /** Folds one input into the state; answers the cancel the input asked for, if any. */
  function dispatch(input: RunInput): Promise<boolean> | null {
    const next = foldRun(state.value, input, Date.now(), projectRoot() ?? null)
    state.value = next
    if (next.pendingDelta !== '' && !frameRequested) {
      frameRequested = true
      nextFrame(() => {
        frameRequested = false
        dispatch({ kind: 'frame' })
      })
    }
    return next.toCancel ? cancelRun(next.toCancel) : null
  }

  const unlisten = ['run:event', 'run:stream', 'run:question'].map((channel) =>
    listen(channel, (e) => {
      const input = liveInputOf(channel, e.payload)
      if (input) dispatch(input)
    }),
  )

  function stopPoll() {
    if (pollTimer !== null) clearTimeout(pollTimer)
    pollTimer = null
  }
  const following = (id: string | null) => !!id && state.value.runId === id && isActiveStatus(state.value.status)
  function armPoll() {
    stopPoll()
    const followed = state.value.runId
    pollTimer = setTimeout(async () => {
      pollTimer = null
      if (!following(followed)) return
      const runs = await listRuns().then((list) => list ?? [], failed('Poll active run error:', []))
      const found = runs.find((r) => r.id === followed)
      if (found && isEndedStatus(found.status) && state.value.runId === followed) dispatch({ kind: 'ended', record: found })
      else if (following(followed)) armPoll()
    }, POLL_INTERVAL_MS)
  }

  async function start(request: Json): Promise<RunRecord> {
    dispatch({ kind: 'start', request })
    const generation = state.value.generation
    try {
      const record = await startAgentRun(request)
      dispatch({ kind: 'started', record, generation })
      return record
    } catch (e) {
      dispatch({ kind: 'startFailed', error: errorText(e), generation })
      throw e
    }
  }

  async function retry(overrides: Json = {}) {
    const request = state.value.lastRequest
    if (!request) return
    dispatch({ kind: 'retry' })
    await start({ ...request, ...overrides }).catch(failed('Retry error:', null))
  }

  async function cancel(): Promise<boolean> {
    stopPoll()
    return (await dispatch({ kind: 'stop' })) ?? true
  }

  const setMessages = (list: ChatMessage[]) => void dispatch({ kind: 'session', messages: list })
  function clearMessages() {
    stopPoll()
    dispatch({ kind: 'clear' })
  }

  async function attachToActiveRun(record: RunRecord) {
    dispatch({ kind: 'attach', record })
    const generation = state.value.generation
    const events = await getRunEvents(record.id).then((list) => list ?? [], failed('Failed to load historical run events:', [] as RunEvent[]))
    if (state.value.generation !== generation) return
    dispatch({ kind: 'replayed', events, generation })
    armPoll()
  }

  async function syncActiveRun(conversationId?: string | null, projectId?: string | null): Promise<RunRecord | null> {
    let record: RunRecord | null = null
    try {
      record = await getActiveRun(conversationId, projectId)
    } catch (e) {
      console.error('Failed to check active run:', e)
    }
    if (!record) return null
    await attachToActiveRun(record)
    return record
  }

  async function submitAnswer(answer: UserQuestionAnswer): Promise<boolean> {
    if (!state.value.pendingQuestion) return false
    try {
      const ok = (await submitUserAnswer(answer as unknown as Json)) === true
      if (ok) dispatch({ kind: 'answered' })
      return ok
    } catch (e) {
      dispatch({ kind: 'answerFailed', error: errorText(e) || 'Failed to submit answer' })
      return false
    }
  }

  // The chat's scope ends: its subscriptions and polling end with it.
  if (getCurrentScope()) onScopeDispose(() => [...unlisten, stopPoll].forEach((stop) => stop()))

  return {
    ...members('run', 'runId', 'status', 'streamBuffer', 'toolStatus', 'retryStatus', 'fallbackNotice', 'activePlan'),
    ...members('pendingQuestion', 'error', 'busy', 'lastInput', 'lastRequest'),
    // Writable: older stored pages are put in front of the list.
    messages: computed({ get: () => state.value.messages, set: (list) => void dispatch({ kind: 'messages', messages: list }) }),
    stepActivities: member('steps'),
    isRunning,
    // The elapsed seconds of the run in progress, for the status line.
    elapsedSeconds: useElapsedSeconds(isRunning),
    start, retry, cancel, setMessages, clearMessages, syncActiveRun, attachToActiveRun, submitAnswer,
  }
}

export type AgentRunController = ReturnType<typeof useAgentRun>
