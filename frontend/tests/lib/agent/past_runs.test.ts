// The runs of a session that did not complete, read back from their records and events: what
// the chat draws of each (the task, the answer so far, the steps, the end) and where it goes
// among the stored messages.
import { describe, expect, it } from 'vitest'
import { interleavePastRuns, pastRunMark, pastRunMessages, runEnding } from '../../../src/lib/agent/pastRuns'
import { storedSteps } from '../../../src/lib/agent/messages'
import type { ChatMessage, RunEvent, RunRecord } from '../../../src/api/records'

const event = (sequence: number, eventType: string, payload: unknown = {}): RunEvent => ({ id: `e${sequence}`, runId: 'r1', sequence, eventType, payload })
const record = (status: string, error: string | null = null): RunRecord => ({
  id: 'r1',
  status,
  input: 'Write the report',
  error,
  createdAt: '2026-01-01T00:00:05+00:00',
})

describe('a run that did not complete, as the chat draws it', () => {
  const cases: Array<{ name: string; record: RunRecord; events: RunEvent[]; answer: string; steps: string[]; ending: string }> = [
    {
      name: 'the program ended while a call waited for permission',
      record: record('failed', 'Execution interrupted: Application was closed, restarted, or process terminated while running.'),
      events: [
        event(1, 'user_input', { input: 'Write the report' }),
        event(2, 'model_request', { iteration: 0, model: 'm' }),
        event(3, 'model_response', {
          content: 'I will write output/report.md.',
          toolCalls: [{ id: 'c1', name: 'filesystem_write', arguments: { path: 'output/report.md' } }],
        }),
        // The call waits for the user's word: it is recorded as a call only once let through.
        event(4, 'permission_check', { tool: 'filesystem_write', decision: 'confirm' }),
      ],
      answer: 'I will write output/report.md.',
      steps: ['I will write output/report.md.|c1=pending'],
      ending: 'interrupted',
    },
    {
      name: 'stopped while a call that was let through ran',
      record: record('cancelled'),
      events: [
        event(1, 'model_request', { iteration: 0 }),
        event(2, 'model_response', { content: '', toolCalls: [{ id: 'c1', name: 'web_search', arguments: {} }] }),
        event(3, 'permission_check', { decision: 'allow' }),
        event(4, 'tool_call', { id: 'c1', name: 'web_search', arguments: {} }),
      ],
      answer: '',
      steps: ['|c1=pending'],
      ending: 'cancelled',
    },
    {
      name: 'the model refused the key before writing anything',
      record: record('failed', 'authentication failed: bad key'),
      events: [event(1, 'model_request', { iteration: 0 }), event(2, 'error', { message: 'authentication failed: bad key' })],
      answer: '',
      steps: [],
      ending: 'failed:authentication failed: bad key',
    },
    {
      name: 'stopped while the answer streamed, after a call that ran',
      record: record('cancelled'),
      events: [
        event(1, 'model_request', { iteration: 0 }),
        event(2, 'model_response', { content: 'Reading.' }),
        event(3, 'tool_call', { id: 'c1', name: 'filesystem_read' }),
        event(4, 'tool_result', { toolCallId: 'c1', content: 'data' }),
        event(5, 'model_request', { iteration: 1 }),
        event(6, 'stream_delta', { iteration: 1, content: 'The total is ' }),
        event(7, 'error', { message: 'cancelled' }),
      ],
      answer: 'The total is ',
      steps: ['Reading.|c1=completed'],
      ending: 'cancelled',
    },
    {
      name: 'a failure without a text',
      record: record('failed', '  '),
      events: [],
      answer: '',
      steps: [],
      ending: 'failed:Run failed',
    },
  ]
  it.each(cases)('$name', ({ record, events, answer, steps, ending }) => {
    const [task, reply] = pastRunMessages(record, events)
    expect(task).toMatchObject({ role: 'user', content: 'Write the report', createdAt: record.createdAt })
    expect(reply).toMatchObject({ role: 'assistant', content: answer, createdAt: record.createdAt })
    expect(reply.streaming).toBeFalsy()
    expect(storedSteps(reply.metadata).map((s) => `${s.thought}|${s.toolCalls.map((c) => `${c.id}=${c.status}`).join(',')}`)).toEqual(steps)
    const mark = pastRunMark(reply.metadata)
    expect(mark?.input).toBe('Write the report')
    const e = mark!.ending
    expect(e.kind === 'failed' ? `failed:${e.reason}` : e.kind).toBe(ending)
  })

  it('the start-up sweep and the stale-run check both read as interrupted', () => {
    expect(runEnding({ status: 'failed', error: 'Execution interrupted or terminated unexpectedly.' })).toEqual({ kind: 'interrupted' })
    expect(runEnding({ status: 'failed', error: 'provider error: Execution interrupted' })).toEqual({
      kind: 'failed',
      reason: 'provider error: Execution interrupted',
    })
  })
})

describe('past runs among the stored messages', () => {
  const msg = (id: string, at: string): ChatMessage => ({ id, role: 'user', content: id, createdAt: at })
  const run = (id: string, at: string): ChatMessage[] => [msg(`${id}-task`, at), msg(`${id}-end`, at)]
  const stored = [msg('m1', '2026-01-01T00:00:10Z'), msg('m2', '2026-01-01T00:00:20Z'), msg('m3', '2026-01-01T00:00:30Z')]
  const runs = [run('late', '2026-01-01T00:00:40Z'), run('early', '2026-01-01T00:00:01Z'), run('mid', '2026-01-01T00:00:20Z')]
  const cases: Array<{ name: string; from?: string; until?: string; ids: string }> = [
    { name: 'all runs, each in its place, a run before a message of the same time', ids: 'early-task early-end m1 mid-task mid-end m2 m3 late-task late-end' },
    { name: 'from the first loaded message on: an older run waits for its page', from: '2026-01-01T00:00:10Z', ids: 'm1 mid-task mid-end m2 m3 late-task late-end' },
    { name: 'an older page takes only the runs of its stretch', until: '2026-01-01T00:00:20Z', ids: 'early-task early-end m1 m2 m3' },
  ]
  it.each(cases)('$name', ({ from, until, ids }) => {
    expect(interleavePastRuns(stored, runs, from, until).map((m) => m.id).join(' ')).toBe(ids)
  })

  it('a session with no stored message shows its runs oldest first', () => {
    expect(interleavePastRuns([], runs).map((m) => m.id).join(' ')).toBe('early-task early-end mid-task mid-end late-task late-end')
  })
})
