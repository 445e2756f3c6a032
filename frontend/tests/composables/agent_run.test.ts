// The run controller's rules that a live back end cannot be made to show on demand: the order of
// a stop and the first event, events of other runs, a replay racing live events. The bridge is
// replaced by a recorder that answers the commands the test scripts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'

import { answers, calls, fire, resetBridge } from '../support/bridge_recorder'

vi.mock('../../src/bridge', async () => (await import('../support/bridge_recorder')).recordingBridge)

const { useAgentRun } = await import('../../src/composables/useAgentRun')

const ev = (runId: string, sequence: number, eventType: string, payload: unknown = {}) =>
  fire('run:event', { id: `${runId}-${sequence}`, runId, sequence, eventType, payload })
// Animation frames run when the test says so.
const pendingFrames: Array<() => void> = []
const frames = () => pendingFrames.splice(0).forEach((f) => f())

let scope: ReturnType<typeof effectScope>
let finishRun: (record: unknown) => void
function controller() {
  scope = effectScope()
  return scope.run(() => useAgentRun())!
}

beforeEach(() => {
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => pendingFrames.push(f))
  resetBridge({
    start_agent_run: () => new Promise((resolve) => (finishRun = resolve)),
    cancel_agent_run: () => true,
  })
})
afterEach(() => {
  scope?.stop()
  vi.unstubAllGlobals()
})

describe('useAgentRun', () => {
  it('a stop before any event cancels the first run that names itself, and ignores it after', async () => {
    const run = controller()
    void run.start({ input: 'go' })
    await run.cancel()
    expect(calls.filter((c) => c.cmd === 'cancel_agent_run')).toEqual([])
    ev('r1', 1, 'model_request', { iteration: 0 })
    ev('r1', 2, 'error', { message: 'should not show' })
    await nextTick()
    expect(calls.filter((c) => c.cmd === 'cancel_agent_run').map((c) => c.args.runId)).toEqual(['r1'])
    expect(run.stepActivities.value).toEqual([])
    expect(run.status.value).toBe('cancelled')
    expect(run.error.value).toBeNull()
  })

  it('follows the first run, streams into its step only, and ignores other runs', async () => {
    const run = controller()
    const done = run.start({ input: 'sum it' })
    ev('r1', 1, 'model_request', { iteration: 0, model: 'm' })
    fire('run:stream', { runId: 'r1', delta: 'Think' })
    fire('run:stream', { runId: 'r2', delta: ' FOREIGN' })
    ev('r2', 1, 'error', { message: 'other run' })
    fire('run:stream', { runId: 'r1', delta: 'ing' })
    expect(run.stepActivities.value[0].thought).toBe('')
    frames()
    expect(run.stepActivities.value[0]).toMatchObject({ iteration: 1, thought: 'Thinking', model: 'm', streaming: true })
    const streaming = run.messages.value[1]
    expect(streaming).toMatchObject({ role: 'assistant', content: '', streaming: true })
    expect(run.error.value).toBeNull()

    ev('r1', 2, 'tool_call', { id: 'c1', name: 'filesystem_read', arguments: { path: 'input/a.md' } })
    ev('r1', 3, 'tool_call', { id: 'c2', name: 'web_search', arguments: { query: 'q' } })
    expect(run.toolStatus.value).toBe('Tool: 🔍 Searching web: "q"')
    // A result without a call id completes the first call still running.
    ev('r1', 4, 'tool_result', { content: 'text', isError: false })
    ev('r1', 5, 'tool_result', { toolCallId: 'c2', name: 'web_search', content: 'boom', isError: true })
    expect(run.stepActivities.value[0].toolCalls.map((c) => [c.id, c.status, c.result])).toEqual([
      ['c1', 'completed', 'text'],
      ['c2', 'failed', 'boom'],
    ])
    ev('r1', 6, 'retry_attempt', { delayMs: 2500, attempt: 2, maxRetries: 3 })
    expect(run.retryStatus.value).toBe('Rate limit detected. Retrying in 3s (Attempt 2/3)…')
    ev('r1', 7, 'final_response', { text: 'Answer.' })
    expect(run.retryStatus.value).toBeNull()
    expect(run.messages.value[1]).toMatchObject({ content: 'Answer.', streaming: false })

    finishRun({ id: 'r1', status: 'completed', output: 'Answer.', input: 'sum it' })
    await done
    expect(run.status.value).toBe('completed')
    expect(run.isRunning.value).toBe(false)
    expect(run.messages.value.map((m) => m.content)).toEqual(['sum it', 'Answer.'])
  })

  it('a PLAN run that wrote a plan file ends with its plan card and keeps its steps', async () => {
    const { planReferral, storedSteps } = await import('../../src/lib/agent/messages')
    const run = controller()
    const done = run.start({ input: 'plan the close', agentMode: 'plan' })
    ev('r1', 1, 'model_request', { iteration: 0, model: 'm' })
    fire('run:stream', { runId: 'r1', delta: '<plan><goal>Close Q3</goal><step>Reconcile</step></plan>' })
    frames()
    // What the back end sends: the output, and the plan file it wrote (no text member).
    ev('r1', 2, 'final_response', {
      output: 'The plan is ready.',
      planFile: 'workings/plans/plan_close_q3.md',
      planGoal: 'Close Q3',
      planStepsCount: 2,
    })
    finishRun({ id: 'r1', status: 'completed', output: 'The plan is ready.', input: 'plan the close' })
    await done
    const answer = run.messages.value[1]
    expect(answer).toMatchObject({ role: 'assistant', content: 'The plan is ready.', streaming: false })
    expect(planReferral(answer.metadata, answer.content)).toEqual({ file: 'workings/plans/plan_close_q3.md', goal: 'Close Q3', count: 2 })
    expect(storedSteps(answer.metadata)).toHaveLength(1)

    // A run without a plan file leaves no plan members behind for the next answer.
    const next = run.start({ input: 'again' })
    ev('r2', 1, 'final_response', { output: 'Plain.', planFile: null, planGoal: null, planStepsCount: null })
    finishRun({ id: 'r2', status: 'completed', output: 'Plain.', input: 'again' })
    await next
    expect(planReferral(run.messages.value[3].metadata, run.messages.value[3].content)).toBeNull()
  })

  it('an error event shows at once; unreadable payloads fall back and handling goes on', async () => {
    const run = controller()
    void run.start({ input: 'x' })
    ev('r1', 1, 'model_fallback', '{not json')
    ev('r1', 2, 'stagnation_detected', 7)
    ev('r1', 3, 'error', 42)
    expect(run.fallbackNotice.value).toEqual({ fromModel: 'primary', toModel: 'fallback', reason: 'Provider error' })
    expect(run.toolStatus.value).toBe('Loop detected (repeated action). Auto-adjusting reasoning strategy…')
    expect(run.error.value).toBe('Run failed')
  })

  it('a reloaded run waiting for an answer shows its question; live events during the replay apply once', async () => {
    let releaseEvents: (list: unknown[]) => void = () => {}
    answers.get_active_run = () => ({ id: 'r9', status: 'awaiting_input', input: 'ask me', error: null })
    answers.get_run_events = () => new Promise((resolve) => (releaseEvents = resolve))
    answers.list_runs = () => []
    answers.submit_user_answer = () => true
    const run = controller()
    run.setMessages([{ id: 'm1', role: 'user', content: 'earlier' }])
    const attached = run.syncActiveRun('conv', 'proj')
    await nextTick()
    const question = { requestId: 'q1', runId: 'r9', question: 'Which?', options: [{ id: 'a', label: 'A' }] }
    // Arrives while the stored events load: held, and dropped as already replayed.
    ev('r9', 2, 'tool_call', { id: 'c1', name: 'ask_user', arguments: {} })
    releaseEvents([
      { id: 'e1', runId: 'r9', sequence: 1, eventType: 'model_request', payload: { iteration: 0 } },
      { id: 'e2', runId: 'r9', sequence: 2, eventType: 'tool_call', payload: { id: 'c1', name: 'ask_user', arguments: {} } },
      { id: 'e3', runId: 'r9', sequence: 3, eventType: 'question_prompt', payload: question },
    ])
    await attached
    expect(run.stepActivities.value[0].toolCalls).toHaveLength(1)
    expect(run.pendingQuestion.value).toEqual(question)
    expect(run.messages.value.map((m) => m.id)).toEqual(['m1', 'user-r9', 'stream-r9'])
    expect(await run.submitAnswer({ requestId: 'q1', selectedOptionIds: ['a'], selectedLabels: ['A'], customText: null })).toBe(true)
    expect(run.pendingQuestion.value).toBeNull()
    expect(run.toolStatus.value).toBe('Processing user response…')
  })

  it('a finished answer keeps the steps whose calls ran, as the stored message does', async () => {
    const run = controller()
    const done = run.start({ input: 'write it' })
    // Two turns with calls, then the turn that only writes the answer.
    ev('r1', 1, 'model_request', { iteration: 0 })
    ev('r1', 2, 'tool_call', { id: 'c1', name: 'filesystem_read', arguments: { path: 'input/a.md' } })
    ev('r1', 3, 'tool_result', { toolCallId: 'c1', content: 'a', isError: false })
    ev('r1', 4, 'model_request', { iteration: 1 })
    ev('r1', 5, 'tool_call', { id: 'c2', name: 'filesystem_write', arguments: { path: 'output/summary.md' } })
    ev('r1', 6, 'tool_result', { toolCallId: 'c2', content: 'denied', isError: true })
    ev('r1', 7, 'model_request', { iteration: 2 })
    fire('run:stream', { runId: 'r1', delta: 'Done.' })
    frames()
    expect(run.stepActivities.value).toHaveLength(3)
    finishRun({ id: 'r1', status: 'completed', output: 'Done.', input: 'write it' })
    await done
    const answer = run.messages.value.at(-1)!
    const steps = (answer.metadata as { steps: Array<{ iteration: number }> }).steps
    expect(steps.map((s) => s.iteration)).toEqual([1, 2])
    expect(answer.content).toBe('Done.')
  })
})
