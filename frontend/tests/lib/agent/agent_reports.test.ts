// The copied Markdown texts: a failed run's error report and a stored run's full trace.
import { beforeAll, describe, expect, it } from 'vitest'
import { errorReport, fenced, fullTrace, runDuration, runJson, withWholeTask } from '../../../src/lib/agent/reports'

beforeAll(() => {
  process.env.TZ = 'UTC'
})

describe('fences', () => {
  it.each([
    ['plain', '```'],
    ['has ``` inside', '````'],
    ['has ````` inside and ` too', '``````'],
    // Half a million runs of one backquote: counted, not spread into one call's arguments.
    ['`x'.repeat(500_000), '```'],
  ])('%j is fenced with %s', (body, fence) => {
    expect(fenced(body, 'json')).toEqual([fence + 'json', body, fence])
  })
})

describe('error report', () => {
  it('writes every section, fencing an input that holds a fence', () => {
    const text = errorReport({
      time: '2026-12-15T10:00:00.000Z',
      projectName: 'Books',
      agentName: null,
      projectAgentId: 'accounting-agent',
      modelProfileId: null,
      error: 'provider error: boom',
      lastInput: '  show ```code```  ',
      steps: [
        {
          iteration: 1,
          thought: ' use `ls` ',
          status: 'completed',
          toolCalls: [{ id: 'c', name: 'shell_execute', arguments: { command: 'ls' }, status: 'failed', result: 'denied' }],
        },
        { iteration: 2, thought: '', status: 'running', toolCalls: [] },
      ],
    })
    expect(text).toBe(
      [
        '# 🚨 ZEPT Agent Execution Error Report',
        '- **Time**: 2026-12-15T10:00:00.000Z',
        '- **Project**: Books',
        '- **Agent**: accounting-agent',
        '- **Model**: default',
        '- **Error**: provider error: boom',
        '',
        '## 🎯 User Prompt:',
        '````text',
        'show ```code```',
        '````',
        '',
        '## 🧠 Steps Executed Before Failure (2):',
        '### Step 1: [COMPLETED]',
        '- **Thought**: `` use `ls` ``',
        '- **Tool**: `shell_execute` [failed]',
        '  Args: {"command":"ls"}',
        '  Result: "denied"',
        '### Step 2: [RUNNING]',
      ].join('\n'),
    )
  })

  it('falls back when nothing is known', () => {
    expect(errorReport({ time: 'T', steps: [] })).toBe(
      [
        '# 🚨 ZEPT Agent Execution Error Report',
        '- **Time**: T',
        '- **Project**: N/A',
        '- **Agent**: N/A',
        '- **Model**: default',
        '- **Error**: Unknown error',
      ].join('\n'),
    )
  })
})

describe('run duration', () => {
  it.each([
    ['2026-01-01T00:00:00Z', '2026-01-01T00:00:04.2Z', '4.2s'],
    ['2026-01-01T00:00:00Z', '2026-01-01T00:00:00.250Z', '250ms'],
    ['2026-01-01T00:00:05Z', '2026-01-01T00:00:00Z', '—'],
    ['garbage', '2026-01-01T00:00:00Z', '—'],
    [undefined, undefined, '—'],
  ])('%s to %s is %s', (createdAt, updatedAt, text) => {
    expect(runDuration({ createdAt, updatedAt })).toBe(text)
  })

  it.each([
    ['running', 'running'],
    ['pending', 'running'],
    ['awaiting_permission', 'running'],
    ['awaiting_input', 'running'],
    ['completed', '0ms'],
    ['failed', '0ms'],
  ])('a %s run with equal times reads %s', (status, text) => {
    const at = '2026-01-01T00:00:00Z'
    expect(runDuration({ createdAt: at, updatedAt: at, status })).toBe(text)
  })
})

describe('full trace', () => {
  const run = {
    id: 'run-1',
    agentId: 'accounting-agent',
    projectId: 'p1',
    status: 'completed',
    input: 'Sum it',
    output: 'Total: 5',
    error: null,
    modelProfileId: 'ollama-x',
    createdAt: '2026-12-15T10:00:00Z',
    updatedAt: '2026-12-15T10:00:02.5Z',
  }
  const events = [
    { id: 'e1', sequence: 1, eventType: 'model_request', payload: '{"iteration":0,"model":"x"}', createdAt: '2026-12-15T10:00:01Z' },
    { id: 'e2', sequence: 2, eventType: 'tool_result', payload: { content: 'a ``` b' }, createdAt: '2026-12-15T10:00:02Z' },
    { id: 'e3', sequence: 3, eventType: 'error', payload: 'not json', createdAt: '2026-12-15T10:00:02Z' },
  ]

  it('is the golden text, a payload holding a fence kept inside its own', () => {
    const text = fullTrace({ run, events, agentName: 'Accounting Assistant', projectName: 'Books' })
    const raw = JSON.stringify(runJson(run, events), null, 2)
    expect(text).toBe(
      [
        '# 🤖 ZEPT Execution Trace — Run `run-1`',
        '- **Status**: `COMPLETED`',
        '- **Agent**: `Accounting Assistant`',
        '- **Model Profile**: `ollama-x`',
        '- **Project**: Books (`p1`)',
        '- **Created**: 2026-12-15T10:00:00Z (Dec 15, 10:00:00 AM)',
        '- **Updated**: 2026-12-15T10:00:02.5Z (Dec 15, 10:00:02 AM)',
        '- **Duration**: 2.5s',
        '- **Total Events**: 3',
        '',
        '## 🎯 User Input',
        '```text',
        'Sum it',
        '```',
        '',
        '## 💬 Final Output',
        '```markdown',
        'Total: 5',
        '```',
        '',
        '## 📜 Chronological Execution Events (3 events)',
        '### Event #1: `model_request` (Dec 15, 10:00:01 AM)',
        '```json',
        '{\n  "iteration": 0,\n  "model": "x"\n}',
        '```',
        '',
        '### Event #2: `tool_result` (Dec 15, 10:00:02 AM)',
        '````json',
        '{\n  "content": "a ``` b"\n}',
        '````',
        '',
        '### Event #3: `error` (Dec 15, 10:00:02 AM)',
        '```json',
        'not json',
        '```',
        '',
        '---',
        '## 📦 Full Run Data & Events (Raw JSON)',
        '<details><summary>Click to view complete JSON payload</summary>',
        '',
        '````json',
        raw,
        '````',
        '</details>',
      ].join('\n'),
    )
    expect(JSON.parse(raw).events[0].payload).toEqual({ iteration: 0, model: 'x' })
  })

  it('names the error, the empty input and the missing events', () => {
    const text = fullTrace({ run: { id: 'r', status: 'failed', input: '', error: 'boom', agentId: 'a' }, events: [] })
    expect(text).toContain(['## 🎯 User Input', '```text', '(Empty input)', '```', ''].join('\n'))
    expect(text).toContain(['## 🚨 Run Error / Exception', '```text', 'boom', '```', ''].join('\n'))
    expect(text).toContain('## 📜 Chronological Execution Events (0 events)\n_No telemetry events recorded for this run._\n')
    expect(text).toContain('- **Agent**: `a`\n- **Created**')
    expect(text).not.toContain('Final Output')
  })
})

describe('the whole task of a listed run', () => {
  const listed = { id: 'r1', status: 'completed', input: 'Sum the ledger […]' }
  const asked = (runId: string | undefined, payload: unknown) => ({ id: 'e0', runId, sequence: 0, eventType: 'user_input', payload })
  it.each([
    ['its user_input event, as stored text', [asked('r1', '{"input":"Sum the ledger of 2025"}')], 'Sum the ledger of 2025'],
    ['its user_input event, as an object', [asked(undefined, { input: 'Sum the ledger of 2025' })], 'Sum the ledger of 2025'],
    ['the preview while the events are not loaded', [], 'Sum the ledger […]'],
    ['the preview beside another run’s event', [asked('r2', { input: 'other' })], 'Sum the ledger […]'],
    ['the preview when the payload holds no text', [asked('r1', { input: 5 }), asked('r1', 'not json')], 'Sum the ledger […]'],
  ])('is %s', (_, events, input) => {
    expect(withWholeTask(listed, events).input).toBe(input)
  })
})
