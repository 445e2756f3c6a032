// The run fold against sequences of what a chat receives: live events and streamed text, a replay
// of stored events racing live ones, events out of order, and what arrives after Stop. Every
// state handed to the fold is frozen, so a fold that changed the state it was given would throw.
import { describe, expect, it } from 'vitest'
import { cutOf } from '../../../src/lib/agent/messages'
import { foldRun, initialRunState, type RunInput, type RunState } from '../../../src/lib/agent/runFold'

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value)
    for (const v of Object.values(value)) deepFreeze(v)
  }
  return value
}

const ev = (runId: string, sequence: number, eventType: string, payload: unknown = {}): RunInput => ({
  kind: 'event',
  event: { id: `${runId}-${sequence}`, runId, sequence, eventType, payload },
})
const delta = (runId: string, text: string): RunInput => ({ kind: 'delta', runId, delta: text })
const start = (input: string): RunInput => ({ kind: 'start', request: { input } })
const record = (id: string, status: string, more: Record<string, unknown> = {}) => ({ id, status, ...more })
const stored = (runId: string, sequence: number, eventType: string, payload: unknown = {}) =>
  (ev(runId, sequence, eventType, payload) as Extract<RunInput, { kind: 'event' }>).event

/** The states after each input, from a fresh chat. */
function fold(inputs: RunInput[]): RunState[] {
  const states: RunState[] = []
  let s = initialRunState()
  inputs.forEach((input, i) => {
    s = foldRun(deepFreeze(s), input, 1000 + i)
    states.push(s)
  })
  return states
}

/** What the chat shows of a state, in short. */
const view = (s: RunState) => ({
  status: s.status,
  busy: s.busy,
  runId: s.runId,
  error: s.error,
  toolStatus: s.toolStatus,
  question: s.pendingQuestion?.requestId ?? null,
  buffer: s.streamBuffer,
  pending: s.pendingDelta,
  messages: s.messages.map((m) => `${m.role}:${m.content}${m.streaming ? '…' : ''}`),
  steps: s.steps.map((st) => `${st.iteration}:${st.status}:${st.thought}:${st.toolCalls.map((c) => `${c.id}=${c.status}`).join(',')}`),
})

interface Case {
  name: string
  inputs: RunInput[]
  want: Partial<ReturnType<typeof view>>
  /** The runs the chat asks the back end to cancel, in order. */
  cancels?: string[]
}

const cases: Case[] = [
  {
    name: 'live: a run streams into its step, calls a tool and ends with its record',
    inputs: [
      start('go'),
      ev('r1', 1, 'model_request', { iteration: 0, model: 'm' }),
      delta('r1', 'Think'),
      delta('r1', 'ing'),
      { kind: 'frame' },
      ev('r1', 2, 'tool_call', { id: 'c1', name: 'filesystem_read', arguments: { path: 'input/a.md' } }),
      ev('r1', 3, 'tool_result', { toolCallId: 'c1', content: 'a', isError: false }),
      ev('r1', 4, 'final_response', { text: 'Answer.' }),
      { kind: 'started', record: record('r1', 'completed', { output: 'Answer.' }), generation: 1 },
    ],
    want: { status: 'completed', busy: false, runId: 'r1', error: null, messages: ['user:go', 'assistant:Answer.'], steps: ['1:completed:Thinking:c1=completed'] },
  },
  {
    name: 'live: streamed text waits for its frame; an event shows it before itself',
    inputs: [start('x'), ev('r1', 1, 'model_request', { iteration: 0 }), delta('r1', 'ab')],
    want: { pending: 'ab', buffer: '', messages: ['user:x'], steps: ['1:running::'] },
  },
  {
    name: 'live: an event flushes the text that waits for a frame',
    inputs: [start('x'), ev('r1', 1, 'model_request', { iteration: 0 }), delta('r1', 'ab'), ev('r1', 2, 'tool_call', { id: 'c1', name: 'web_search' })],
    want: { pending: '', buffer: '', messages: ['user:x', 'assistant:…'], steps: ['1:running:ab:c1=running'] },
  },
  {
    name: 'live: the first run is followed; another run’s events and text are not the chat’s',
    inputs: [start('x'), ev('r1', 1, 'model_request', { iteration: 0 }), ev('r2', 1, 'error', { message: 'other' }), delta('r2', 'FOREIGN'), { kind: 'frame' }],
    want: { runId: 'r1', error: null, messages: ['user:x'], steps: ['1:running::'] },
  },
  {
    name: 'live: a chat that runs no task takes no run’s events',
    inputs: [ev('r1', 1, 'error', { message: 'not ours' }), delta('r1', 'x'), { kind: 'frame' }],
    want: { runId: null, error: null, messages: [], steps: [] },
  },
  {
    name: 'live: a question is asked and answered',
    inputs: [start('x'), { kind: 'question', runId: 'r1', question: { requestId: 'q1', question: 'Which?', options: [] } }],
    want: { runId: 'r1', status: 'awaiting_input', question: 'q1', toolStatus: 'Awaiting your guidance…' },
  },
  {
    name: 'live: an answer sent clears the question',
    inputs: [start('x'), { kind: 'question', runId: 'r1', question: { requestId: 'q1', question: 'Which?', options: [] } }, { kind: 'answered' }],
    want: { status: 'running', question: null, toolStatus: 'Processing user response…' },
  },
  {
    name: 'out of order: an event at or below the last sequence applied is dropped',
    inputs: [
      start('x'),
      ev('r1', 2, 'model_request', { iteration: 0 }),
      ev('r1', 1, 'error', { message: 'late' }),
      ev('r1', 2, 'error', { message: 'twice' }),
      ev('r1', 3, 'tool_call', { id: 'c1', name: 'web_search' }),
    ],
    want: { error: null, steps: ['1:running::c1=running'] },
  },
  {
    name: 'out of order: a result without a call id completes the first call still running',
    inputs: [
      start('x'),
      ev('r1', 1, 'tool_call', { id: 'c1', name: 'filesystem_read' }),
      ev('r1', 2, 'tool_call', { id: 'c2', name: 'web_search' }),
      ev('r1', 3, 'tool_result', { toolCallId: 'c2', content: 'boom', isError: true }),
      ev('r1', 4, 'tool_result', { content: 'text' }),
    ],
    want: { steps: ['1:running::c1=completed,c2=failed'] },
  },
  {
    name: 'replayed: live events during the replay wait, and apply once after it',
    inputs: [
      { kind: 'attach', record: record('r9', 'running', { input: 'ask me' }) },
      ev('r9', 2, 'tool_call', { id: 'c1', name: 'ask_user' }),
      ev('r9', 3, 'model_request', { iteration: 1 }),
      delta('r9', 'Hi'),
      {
        kind: 'replayed',
        events: [stored('r9', 1, 'model_request', { iteration: 0 }), stored('r9', 2, 'tool_call', { id: 'c1', name: 'ask_user' })],
        generation: 1,
      },
      { kind: 'frame' },
    ],
    want: { status: 'running', busy: true, buffer: 'Hi', messages: ['user:ask me', 'assistant:…'], steps: ['1:completed::c1=running', '2:running:Hi:'] },
  },
  {
    name: 'replayed: a question asked before the reload shows again',
    inputs: [
      { kind: 'attach', record: record('r9', 'awaiting_input', { input: 'ask me' }) },
      { kind: 'replayed', events: [stored('r9', 1, 'question_prompt', { requestId: 'q1', question: 'Which?', options: [] })], generation: 1 },
    ],
    want: { status: 'awaiting_input', question: 'q1', messages: ['user:ask me', 'assistant:…'] },
  },
  {
    name: 'replayed: a replay for a chat that moved on changes nothing',
    inputs: [
      { kind: 'attach', record: record('r9', 'running', { input: 'ask me' }) },
      { kind: 'session', messages: [{ id: 'm1', role: 'user', content: 'elsewhere' }] },
      { kind: 'replayed', events: [stored('r9', 1, 'model_request', { iteration: 0 })], generation: 1 },
    ],
    want: { runId: null, messages: ['user:elsewhere'], steps: [] },
  },
  {
    name: 'replayed: a poll that finds the run ended shows its output as the answer',
    inputs: [
      { kind: 'attach', record: record('r9', 'running', { input: 'q' }) },
      { kind: 'replayed', events: [], generation: 1 },
      { kind: 'ended', record: record('r9', 'completed', { output: 'Done.' }) },
    ],
    want: { status: 'completed', busy: false, messages: ['user:q', 'assistant:Done.'] },
  },
  {
    name: 'record: an output nothing streamed becomes the answer; the record’s error shows',
    inputs: [start('go'), { kind: 'started', record: record('r1', 'failed', { output: 'Partly.', error: 'boom' }), generation: 1 }],
    want: { status: 'failed', busy: false, error: 'boom', messages: ['user:go', 'assistant:Partly.'] },
  },
  {
    name: 'record: the start of a chat that moved on leaves it alone',
    inputs: [start('go'), { kind: 'session', messages: [] }, { kind: 'started', record: record('r1', 'completed', { output: 'Old.' }), generation: 1 }],
    want: { runId: null, messages: [] },
  },
  {
    name: 'record: the start of a session left ends the busy state it began',
    inputs: [start('go'), { kind: 'session', messages: [] }, { kind: 'started', record: record('r1', 'completed'), generation: 1 }],
    want: { runId: null, status: null, busy: false, messages: [] },
  },
  {
    name: 'record: a session left while its start is unanswered stays busy until the answer comes',
    inputs: [start('go'), { kind: 'session', messages: [] }],
    want: { runId: null, status: null, busy: true, messages: [] },
  },
  {
    name: 'record: a session left while an attached run went on is not left running',
    inputs: [{ kind: 'attach', record: record('r9', 'running', { input: 'q' }) }, { kind: 'session', messages: [] }],
    want: { runId: null, status: null, busy: false, messages: [] },
  },
  {
    name: 'record: a stopped start answering after the next task was sent leaves that task busy',
    inputs: [
      start('go'),
      { kind: 'session', messages: [] },
      { kind: 'stop' },
      start('again'),
      { kind: 'started', record: record('r1', 'cancelled'), generation: 1 },
    ],
    want: { status: 'pending', busy: true, messages: ['user:again'] },
  },
  {
    name: 'record: a stopped start failing after the next task was sent leaves that task busy',
    inputs: [start('go'), { kind: 'stop' }, start('again'), { kind: 'startFailed', error: 'cancelled', generation: 1 }],
    want: { status: 'pending', busy: true, error: null, messages: ['user:go', 'user:again'] },
  },
  {
    name: 'record: an older start answering after a live run was attached leaves it busy',
    inputs: [
      start('go'),
      { kind: 'session', messages: [] },
      { kind: 'attach', record: record('r9', 'running', { input: 'q' }) },
      { kind: 'started', record: record('r1', 'completed'), generation: 1 },
    ],
    want: { runId: 'r9', status: 'running', busy: true },
  },
  {
    name: 'record: a failed start shows its error; a retry drops the attempt',
    inputs: [start('go'), { kind: 'startFailed', error: 'no key', generation: 1 }, { kind: 'retry' }],
    want: { status: 'failed', busy: false, error: 'no key', messages: [] },
  },
  {
    name: 'after Stop: a stop before any event cancels the first run that names itself and ignores it',
    inputs: [
      start('go'),
      { kind: 'stop' },
      ev('r1', 1, 'model_request', { iteration: 0 }),
      ev('r1', 2, 'error', { message: 'should not show' }),
      { kind: 'started', record: record('r1', 'cancelled'), generation: 1 },
    ],
    want: { status: 'cancelled', busy: false, error: null, messages: ['user:go'], steps: [] },
    cancels: ['r1'],
  },
  {
    name: 'after Stop: the stopped run’s events and failure no longer speak for it',
    inputs: [
      start('go'),
      ev('r1', 1, 'model_request', { iteration: 0 }),
      delta('r1', 'par'),
      { kind: 'stop' },
      ev('r1', 2, 'final_response', { text: 'late' }),
      delta('r1', 'more'),
      { kind: 'frame' },
      { kind: 'startFailed', error: 'cancelled', generation: 1 },
    ],
    want: { status: 'cancelled', busy: false, error: null, buffer: 'par', messages: ['user:go', 'assistant:'], steps: ['1:completed:par:'] },
    cancels: ['r1'],
  },
  {
    name: 'after Stop: the next task follows its own run',
    inputs: [start('go'), { kind: 'stop' }, start('again'), ev('r2', 1, 'model_request', { iteration: 0 })],
    want: { runId: 'r2', status: 'pending', messages: ['user:go', 'user:again'], steps: ['1:running::'] },
    cancels: [],
  },
  {
    name: 'after Stop: the stopped run’s late events, before the next run’s first, do not take the next task',
    inputs: [
      start('go'),
      ev('r1', 1, 'model_request', { iteration: 0 }),
      { kind: 'stop' },
      start('again'),
      ev('r1', 2, 'final_response', { text: 'late' }),
      delta('r1', 'late text'),
      { kind: 'frame' },
      ev('r2', 1, 'model_request', { iteration: 0 }),
    ],
    want: { runId: 'r2', status: 'pending', buffer: '', messages: ['user:go', 'user:again'], steps: ['1:running::'] },
    cancels: ['r1'],
  },
  {
    // The reply to the start and the event stream are separate ways: on a busy machine the
    // stream's last text can come after the reply.
    name: 'late: text of a run that has ended opens no second answer',
    inputs: [
      start('go'),
      ev('r1', 1, 'model_request', { iteration: 0 }),
      ev('r1', 2, 'final_response', { output: 'Recovered.' }),
      { kind: 'started', record: record('r1', 'completed', { output: 'Recovered.' }), generation: 1 },
      delta('r1', 'Recovered.'),
      { kind: 'frame' },
    ],
    want: { runId: 'r1', status: 'completed', busy: false, messages: ['user:go', 'assistant:Recovered.'], steps: ['1:completed::'] },
  },
  {
    name: 'late: a failed run’s events after its retry was sent leave the retry its own run',
    inputs: [
      start('go'),
      ev('r1', 1, 'model_request', { iteration: 0 }),
      ev('r1', 2, 'error', { message: 'model exploded' }),
      { kind: 'startFailed', error: 'model exploded', generation: 1 },
      { kind: 'retry' },
      start('go'),
      ev('r1', 3, 'error', { message: 'model exploded' }),
      delta('r1', 'stale'),
      ev('r2', 1, 'model_request', { iteration: 0 }),
      delta('r2', 'Recovered.'),
      { kind: 'started', record: record('r2', 'completed', { output: 'Recovered.' }), generation: 2 },
    ],
    want: { runId: 'r2', status: 'completed', error: null, messages: ['user:go', 'assistant:Recovered.'], steps: ['1:completed:Recovered.:'] },
  },
  {
    name: 'late: a retry sent before the failed start was answered is not ended by that answer',
    inputs: [
      start('go'),
      ev('r1', 1, 'error', { message: 'model exploded' }),
      { kind: 'retry' },
      start('go'),
      { kind: 'startFailed', error: 'model exploded', generation: 1 },
      ev('r2', 1, 'model_request', { iteration: 0 }),
    ],
    want: { runId: 'r2', status: 'pending', busy: true, error: null, messages: ['user:go'] },
  },
]

describe('foldRun', () => {
  it.each(cases)('$name', ({ inputs, want, cancels }) => {
    const states = fold(inputs)
    expect(view(states[states.length - 1])).toMatchObject(want)
    if (cancels) expect(states.map((s) => s.toCancel).filter((id) => id !== null)).toEqual(cancels)
  })

  it('a finished answer keeps the steps whose calls ran, and the plan file the run wrote', () => {
    const states = fold([
      start('plan it'),
      ev('r1', 1, 'model_request', { iteration: 0 }),
      ev('r1', 2, 'tool_call', { id: 'c1', name: 'filesystem_read' }),
      ev('r1', 3, 'tool_result', { toolCallId: 'c1', content: 'a' }),
      ev('r1', 4, 'model_request', { iteration: 1 }),
      delta('r1', 'The plan.'),
      { kind: 'frame' },
      ev('r1', 5, 'final_response', { output: 'The plan.', planFile: 'workings/plans/p.md', planGoal: 'G', planStepsCount: 2 }),
      { kind: 'started', record: record('r1', 'completed', { output: 'The plan.' }), generation: 1 },
    ])
    const answer = states[states.length - 1].messages[1]
    expect(answer).toMatchObject({ role: 'assistant', content: 'The plan.', streaming: false })
    expect(answer.metadata).toMatchObject({ planFile: 'workings/plans/p.md', planGoal: 'G', planStepsCount: 2 })
    expect((answer.metadata as { steps: Array<{ iteration: number }> }).steps.map((s) => s.iteration)).toEqual([1])
  })

  it('an answer cut short goes with its cut, as the stored one does; a whole one has none', () => {
    for (const [payload, cut] of [
      [{ output: 'Hel', cut: 'stalled' }, 'stalled'],
      [{ output: 'Hello' }, undefined],
    ] as const) {
      const states = fold([
        start('say hello'),
        ev('r1', 1, 'model_request', { iteration: 0 }),
        delta('r1', payload.output),
        { kind: 'frame' },
        ev('r1', 2, 'final_response', payload),
        { kind: 'started', record: record('r1', 'completed', { output: payload.output }), generation: 1 },
      ])
      const answer = states[states.length - 1].messages[1]
      expect(answer).toMatchObject({ role: 'assistant', content: payload.output, streaming: false })
      expect((answer.metadata as Record<string, unknown>).cut).toBe(cut)
      expect(cutOf(answer.metadata)).toBe(cut ?? null)
    }
  })

  it('a plan file named after the record has given the answer still goes with the answer', () => {
    const states = fold([
      start('plan it'),
      ev('r1', 1, 'model_request', { iteration: 0 }),
      { kind: 'started', record: record('r1', 'completed', { output: 'The plan.' }), generation: 1 },
      ev('r1', 2, 'final_response', { output: 'The plan.', planFile: 'workings/plans/p.md', planGoal: 'G', planStepsCount: 2 }),
    ])
    const last = states[states.length - 1]
    expect(last.messages.map((m) => `${m.role}:${m.content}`)).toEqual(['user:plan it', 'assistant:The plan.'])
    expect(last.messages[1].metadata).toMatchObject({ planFile: 'workings/plans/p.md', planGoal: 'G', planStepsCount: 2 })
  })

  it('a run found going on, then failed, is retried with its own task', () => {
    const states = fold([
      { kind: 'attach', record: record('r9', 'running', { input: 'Break please', agentId: 'a', projectId: 'p', conversationId: 'c', modelProfileId: null }) },
      { kind: 'replayed', events: [stored('r9', 1, 'error', { message: 'model exploded' })], generation: 1 },
      { kind: 'ended', record: record('r9', 'failed', { error: 'model exploded' }) },
    ])
    const last = states[states.length - 1]
    expect(last.error).toBe('model exploded')
    expect(last.lastRequest).toEqual({ input: 'Break please', agentId: 'a', projectId: 'p', conversationId: 'c' })
  })
  it('names the path of a call inside the project relative to it, live and in a replay', () => {
    const root = '/home/u/Projects/Q3'
    const write = { id: 'c1', name: 'filesystem_write', arguments: { path: `${root}/output/report.md` } }
    let s = initialRunState()
    for (const input of [start('write it'), ev('r1', 1, 'tool_call', write)]) s = foldRun(deepFreeze(s), input, 1000, root)
    expect(s.toolStatus).toBe('Tool: ✏️ Writing file: output/report.md')
    s = foldRun(deepFreeze(initialRunState()), { kind: 'attach', record: record('r1', 'running') }, 1000, root)
    s = foldRun(deepFreeze(s), { kind: 'replayed', events: [stored('r1', 1, 'tool_call', write)], generation: 1 }, 1001, root)
    expect(s.toolStatus).toBe('Tool: ✏️ Writing file: output/report.md')
  })
  it.each([
    ['the call it answers, with its path', { toolCallId: 'c1', name: 'filesystem_write', content: 'ok' }, 'Tool result: ✏️ Writing file: output/report.md'],
    ['the running call when it names none', { name: 'filesystem_write', content: 'ok' }, 'Tool result: ✏️ Writing file: output/report.md'],
  ])('a result names %s', (_what, result, line) => {
    const root = '/home/u/Projects/Q3'
    const write = { id: 'c1', name: 'filesystem_write', arguments: { path: `${root}/output/report.md` } }
    let s = initialRunState()
    for (const input of [start('write it'), ev('r1', 1, 'tool_call', write), ev('r1', 2, 'tool_result', result)]) s = foldRun(deepFreeze(s), input, 1000, root)
    expect(s.toolStatus).toBe(line)
  })
  it('a result of no known call is described by itself', () => {
    let s = foldRun(deepFreeze(initialRunState()), start('x'), 1000)
    s = foldRun(deepFreeze(s), ev('r1', 1, 'tool_result', { toolCallId: 'zz', name: 'math_calculate', content: '4' }), 1001)
    expect(s.toolStatus).toBe('Tool result: math_calculate')
  })
})
