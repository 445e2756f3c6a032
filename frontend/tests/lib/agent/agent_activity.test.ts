// The activity tray's texts: tool descriptions, cards, the summary line and the copied log; the
// run's status texts; the context meter's arithmetic.
import { describe, expect, it } from 'vitest'
import { translate, translateCount } from '../../../src/i18n'

// The English texts, as the page says them.
const say = (key: string, count?: number, params?: Record<string, unknown>) =>
  count === undefined ? translate('en', key, params) : translateCount('en', key, count, params)
import { activityLog, buildActivities, resultBadge, stepStatusDisplay, summaryLine } from '../../../src/lib/agent/activity'
import { meterOf, shortTokens } from '../../../src/lib/agent/meter'
import { payloadText, retryText, stagnationText, statusLine } from '../../../src/lib/agent/runText'
import { builtinTool, builtinToolNames } from '../../../src/lib/agent/builtinTools'
import { cardByWords, cardOf, describeTool } from '../../../src/lib/agent/tools'
import { describeToolLine, runErrorText } from '../../../src/lib/agent/runText'
import type { AgentStep, ToolCallView } from '../../../src/lib/agent/types'

const call = (name: string, args: unknown = {}, extra: Partial<ToolCallView> = {}): ToolCallView => ({
  id: name,
  name,
  arguments: args,
  status: 'completed',
  ...extra,
})

describe('tray tool descriptions', () => {
  it.each([
    ['excel_read', { path: 'input/a.xlsx', sheet: 'Q1' }, 'Explored spreadsheet', 'input/a.xlsx [sheet: Q1]'],
    ['excel_read', {}, 'Explored spreadsheet', 'Reading Excel sheet'],
    ['pdf_read', { path: 'input/r.pdf' }, 'Explored PDF', 'Read input/r.pdf'],
    ['pdf_generate', {}, 'Compiled PDF', 'Compiling PDF deliverable'],
    ['pdf_generate', { targetFile: 'output/r.pdf' }, 'Compiled PDF', 'Exported output/r.pdf'],
    ['filesystem_read', { path: 'input/a.csv' }, 'Explored file', 'input/a.csv'],
    ['filesystem_glob', { directory: 'input' }, 'Explored file', 'input'],
    ['filesystem_list', {}, 'filesystem_list', 'Tool execution'],
    ['filesystem_write', { path: 'output/x.md' }, 'Wrote file', 'output/x.md'],
    ['filesystem_write', '{"path":"output/y.md"}', 'Wrote file', 'output/y.md'],
    ['web_search', { query: 'vat rate' }, 'Web search', '"vat rate"'],
    ['knowledge_search', {}, 'Web search', 'Searching web'],
    ['web_fetch', { url: 'https://a.test' }, 'Web request', 'https://a.test'],
    ['accounting_load_file', { file_path: 'input/l.csv', table_name: 'ledger' }, 'Analytical Dataset Ingestion', 'Loaded input/l.csv into [ledger]'],
    ['calc.load', {}, 'Analytical Dataset Ingestion', 'Loaded tabular data into SQLite'],
    ['accounting_sql_query', { sql: 'SELECT ' + 'a'.repeat(90) }, 'Deterministic Calculation', 'SELECT ' + 'a'.repeat(73) + '…'],
    ['sql_query', { query: 'SELECT 1' }, 'Deterministic Calculation', 'SELECT 1'],
    ['accounting_reconcile_sheets', { table_a: 'a', table_b: 'b' }, 'Reconciliation Audit', 'Reconciled [a] vs [b]'],
    ['reconcile_sheets', { table_a: 'a' }, 'Reconciliation Audit', 'Executed dual-sheet reconciliation'],
    ['math_evaluate', { expression: '2+2' }, 'Calculate', '2+2'],
    ['ask_user', { question: 'Which?' }, 'Clarification', 'Which?'],
    ['mcp.files.stat', { url: 'u' }, 'mcp.files.stat', 'u'],
  ])('%s %j', (name, args, title, summary) => {
    const d = describeTool(name, args, say)
    expect([d.title, d.summary]).toEqual([title, summary])
  })

  it('marks exactly the three analytics rows as accounting', () => {
    const kinds = ['accounting_load_file', 'accounting_sql_query', 'accounting_reconcile_sheets', 'filesystem_read'].map(
      (n) => describeTool(n, {}, say).kind ?? null,
    )
    expect(kinds).toEqual(['load', 'query', 'reconcile', null])
  })

  // The built-in tools take their cards from the table; the cards are those their names' words
  // gave before there was one, so that the table changed no card.
  it.each(builtinToolNames())('%s keeps the card of its words', (name) => {
    expect(cardOf(name)).toBe(builtinTool(name)?.card)
    expect(cardOf(name.toUpperCase())).toBe(cardByWords(name))
  })

  it('takes no property of the table for a tool', () => {
    expect(cardOf('constructor')).toBe('generic')
    expect(builtinTool('__proto__')).toBeUndefined()
  })
})

describe('status-line tool descriptions', () => {
  it.each([
    [null, '—'],
    ['x'.repeat(130), 'x'.repeat(120)],
    [{ name: 'web_search', arguments: { query: 'q'.repeat(70) } }, `🔍 Searching web: "${'q'.repeat(60)}"`],
    [{ name: 'web.search', arguments: { query: 'rates' } }, '🔍 Searching web: "rates"'],
    [{ name: 'web_fetch', arguments: { url: 'https://x.test' } }, '🌐 Fetching: https://x.test'],
    [{ name: 'excel.read', arguments: { path: 'p'.repeat(55), sheet: 'S' } }, `📊 Reading Excel: ${'p'.repeat(50)} (sheet: S)`],
    [{ name: 'filesystem_read', arguments: { path: 'input/a.md' } }, '📄 Reading file: input/a.md'],
    [{ name: 'filesystem_write', arguments: '{"path":"output/b.md"}' }, '✏️ Writing file: output/b.md'],
    [{ name: 'shell.execute', arguments: { command: 'ls -la' } }, '⚡ Executing shell: ls -la'],
    [{ tool: 'mcp.fs.read' }, 'mcp.fs.read'],
    [{ toolCallId: 'c1', content: 'ok' }, '{"toolCallId":"c1","content":"ok"}'],
  ])('%j', (payload, line) => {
    expect(describeToolLine(payload)).toBe(line)
  })

  // The run anchors a call's paths at the project's folder; the line names them as the tray does.
  const root = '/home/u/ZEPT Projects/Báo cáo quý'
  it.each([
    [{ name: 'filesystem_write', arguments: { path: `${root}/output/${'b'.repeat(70)}.md` } }, `✏️ Writing file: output/${'b'.repeat(53)}`],
    [{ name: 'filesystem_read', arguments: { path: `${root}/input/a.md` } }, '📄 Reading file: input/a.md'],
    [{ name: 'excel_read', arguments: { path: `${root}/input/s.xlsx`, sheet: 'S' } }, '📊 Reading Excel: input/s.xlsx (sheet: S)'],
    [{ name: 'filesystem_read', arguments: { path: `${root} 2/input/a.md` } }, `📄 Reading file: ${`${root} 2/input/a.md`.slice(0, 60)}`],
    [{ name: 'filesystem_read', arguments: { path: '/etc/hosts' } }, '📄 Reading file: /etc/hosts'],
  ])('inside the project %j', (payload, line) => {
    expect(describeToolLine(payload, root)).toBe(line)
  })
})

describe('tray activities', () => {
  const step = (iteration: number, toolCalls: ToolCallView[], thought = ''): AgentStep => ({
    iteration,
    thought,
    toolCalls,
    status: 'completed',
  })

  it('titles a step by its first call and counts the others', () => {
    const [a] = buildActivities({
      steps: [step(1, [call('filesystem_read', { path: 'input/a.csv' }), call('filesystem_read'), call('web_search')])],
    }, say)
    expect(a).toMatchObject({ id: 'activity-1-0', index: 1, title: 'Explored file: input/a.csv (+2 more)' })
  })

  it('shows the paths of the calls relative to the project folder', () => {
    const root = '/home/u/ZEPT/Projects/Q3 Audit'
    const acts = buildActivities({
      steps: [
        step(1, [call('filesystem_read', { path: `${root}/input/a.csv` })]),
        step(2, [call('pdf_generate', { path: `${root}/output/report.pdf` })]),
        step(3, [call('filesystem_list', { directory: `${root}/` })]),
        step(4, [call('filesystem_read', { path: '/etc/hosts' })]),
        step(5, [call('filesystem_read', { path: `${root} 2/input/b.csv` })]),
      ],
      root,
    }, say)
    expect(acts.map((a) => a.title)).toEqual([
      'Explored file: input/a.csv',
      'Compiled PDF: Exported output/report.pdf',
      'filesystem_list: .',
      'Explored file: /etc/hosts',
      `Explored file: ${root} 2/input/b.csv`,
    ])
    expect(describeTool('accounting_load_file', { file_path: `${root}/input/gl.xlsx`, table_name: 'gl' }, say, `${root}/`).details).toEqual({ file: 'input/gl.xlsx', table: 'gl' })
    // Without a known folder a path stays as it came.
    expect(describeTool('filesystem_read', { path: `${root}/input/a.csv` }, say).summary).toBe(`${root}/input/a.csv`)
  })

  it('takes the track from the thought, else from the title', () => {
    const acts = buildActivities({ steps: [step(1, [], 'Working on [media] spend'), step(2, [], '## Track C review')] }, say)
    expect(acts.map((a) => [a.title, a.track?.label])).toEqual([
      ['Working on [media] spend', 'Media Track'],
      ['Track C review', 'Operations Track'],
    ])
  })

  it('falls back to the plan steps, then fills in thoughts not yet shown', () => {
    const acts = buildActivities({
      plan: { goal: 'G', steps: [{ index: 1, title: 'Load', status: 'completed' }, { index: 2, title: '', status: 'pending', thought: 'b' }] },
      thoughts: ['first idea', 'b', 'another'],
    }, say)
    expect(acts.map((a) => [a.id, a.index, a.title, a.thought, a.status])).toEqual([
      ['plan-step-1', 1, 'Load', 'first idea', 'completed'],
      ['plan-step-2', 2, 'Step 2', 'b', 'pending'],
      ['thought-extra-1', 3, 'another', 'another', 'completed'],
    ])
  })

  it('falls back to the thoughts alone, then to nothing', () => {
    const acts = buildActivities({ standaloneThought: 'x' }, say)
    expect(acts.map((a) => [a.id, a.index, a.title])).toEqual([['thought-0', 1, 'Thought Reasoning']])
    expect(buildActivities({}, say)).toEqual([])
  })
})

describe('summary line', () => {
  const reads = [call('filesystem_read'), call('filesystem_read')]
  it.each([
    ['two reads, one write, 4200 ms', [...reads, call('filesystem_write')], false, 4200, 'Worked for 4.2s • Explored 2 files, wrote 1'],
    ['sub-second', [call('web_search')], false, 850, 'Worked for 850ms • Explored 1 file'],
    ['writes only, pdf counted as a write', [call('pdf_generate')], false, undefined, 'wrote 1'],
    ['other calls', [call('math'), call('ask_user')], false, 1000, 'Worked for 1.0s • 2 actions'],
    ['one other call', [call('math')], false, undefined, '1 action'],
    ['no calls', [], false, 3000, 'Worked for 3.0s • Reasoning completed'],
    ['running with calls', [call('x')], true, 5, 'Working… (1 tool call)'],
    ['running with calls', reads, true, 5, 'Working… (2 tool calls)'],
    ['running without calls', [], true, undefined, 'Thinking & Reasoning…'],
  ])('%s', (_what, calls, running, ms, line) => {
    expect(summaryLine(calls, running, ms, say)).toBe(line)
  })
})

describe('activity log and card details', () => {
  it('writes the copied log', () => {
    const acts = buildActivities({
      steps: [
        { iteration: 1, thought: 'Read it', status: 'completed', toolCalls: [call('filesystem_read', { path: 'a' }, { result: 'text' })] },
        { iteration: 2, thought: '', status: 'running', toolCalls: [call('math', { e: 1 }, { status: 'running' })] },
      ],
    }, say)
    expect(activityLog(acts, 'S')).toBe(
      [
        '## Agent Execution Activity Log',
        'Summary: S',
        '',
        '### Step 1: Explored file: a [COMPLETED]',
        '> Thought: Read it',
        '',
        '- Tool: `filesystem_read` [completed]',
        '  Args: {"path":"a"}',
        '  Result: "text"',
        '',
        '### Step 2: Calculate: Mathematical verification [RUNNING]',
        '- Tool: `math` [running]',
        '  Args: {"e":1}',
        '',
      ].join('\n'),
    )
  })

  it.each([
    [{ row_count: 1 }, '1 row returned'],
    ['{"row_count": 4}', '4 rows returned'],
    [{ matched_count: 3, discrepancy_count: 2 }, '3 matched • 2 discrepancies '],
    [{ rows_loaded: 12 }, '12 rows ingested '],
    ['plain text', null],
    [[1], null],
  ])('result %j has the badge %j', (result, badge) => {
    expect(resultBadge(result)).toBe(badge)
  })

  it.each([
    ['completed', 'Completed'],
    ['in_progress', 'Running'],
    ['running', 'Running'],
    ['failed', 'Failed'],
    ['whatever', 'Pending'],
  ])('status %s shows %s', (status, label) => expect(translate('en', stepStatusDisplay(status).label)).toBe(label))

  it.each([
    ['running', 'Stopped', 'stopped'],
    ['in_progress', 'Stopped', 'stopped'],
    ['completed', 'Completed', 'completed'],
    ['failed', 'Failed', 'failed'],
  ])('in a run that has ended, status %s shows %s', (status, label, kind) => {
    const shown = stepStatusDisplay(status, false)
    expect({ label: translate('en', shown.label), kind: shown.kind }).toEqual({ label, kind })
  })
})

describe('run texts', () => {
  it.each([
    [{ delayMs: 2500, attempt: 2, maxRetries: 3 }, 'Rate limit detected. Retrying in 3s (Attempt 2/3)…'],
    [{ delayMs: 0 }, 'Rate limit detected. Retrying in 1s (Attempt 1/3)…'],
    [{}, 'Rate limit detected. Retrying in 1s (Attempt 1/3)…'],
    ['{"delayMs": 8000, "attempt": 3, "maxRetries": 5}', 'Rate limit detected. Retrying in 8s (Attempt 3/5)…'],
    ['not json', 'Rate limit detected. Retrying in 1s (Attempt 1/3)…'],
    [{ delayMs: 'soon', attempt: 'x' }, 'Rate limit detected. Retrying in 1s (Attempt 1/3)…'],
  ])('retry %j', (payload, text) => expect(retryText(payload)).toBe(text))

  it.each([
    ['plain', 'plain'],
    [{ content: 'c', text: 't' }, 'c'],
    [{ content: 5, text: 't' }, 't'],
    [{ message: 'm' }, 'm'],
    [{ error: 'e' }, 'e'],
    [{ other: 'x' }, null],
    [null, null],
  ])('payload text of %j', (payload, text) => expect(payloadText(payload)).toBe(text))

  it('names a loop and its reason', () => {
    expect(stagnationText({ reason: 'same call' })).toBe('Loop detected (same call). Auto-adjusting reasoning strategy…')
    expect(stagnationText(null)).toBe('Loop detected (repeated action). Auto-adjusting reasoning strategy…')
  })

  it.each([
    [{ retryStatus: 'R', toolStatus: 'T', seconds: 40 }, 'R'],
    [{ retryStatus: null, toolStatus: 'Waiting on x', seconds: 4 }, 'Waiting on x (4s)'],
    [{ retryStatus: null, toolStatus: null, seconds: 31 }, 'studio_taking_longer 31'],
    [{ retryStatus: null, toolStatus: null, seconds: 30 }, 'studio_waiting_llm 30'],
    [{ retryStatus: null, toolStatus: null, seconds: 15 }, 'studio_thinking_time 15'],
  ])('status line %j', (input, line) => {
    const t = (key: string, p?: Record<string, unknown>) => `${key} ${p?.time}`
    expect(statusLine({ ...input, t })).toBe(line)
  })
})

describe("the status line in the page's language", () => {
  const retry = retryText({ delayMs: 2000, attempt: 1, maxRetries: 3 })
  it.each([
    ['en', 'Awaiting permission…', 'Awaiting permission… (3s)'],
    ['vi', 'Awaiting permission…', 'Đang chờ cấp quyền… (3s)'],
    ['vi', 'Tool: 🔍 Searching web: "q"', 'Công cụ: 🔍 Đang tìm trên web: "q" (3s)'],
    ['vi', 'Tool result: shell_execute', 'Kết quả công cụ: shell_execute (3s)'],
    ['vi', stagnationText({ reason: 'same call' }), 'Phát hiện vòng lặp (same call). Đang tự điều chỉnh cách suy luận… (3s)'],
    ['vi', 'Processing user response…', 'Đang xử lý phản hồi của bạn… (3s)'],
    ['vi', 'A text the fold never writes', 'A text the fold never writes (3s)'],
  ])('%s: %s', (language, toolStatus, line) => {
    const t = (key: string, p?: Record<string, unknown>) => translate(language, key, p)
    expect(statusLine({ retryStatus: null, toolStatus, seconds: 3, t })).toBe(line)
  })
  it('draws a retry in Vietnamese', () => {
    const t = (key: string, p?: Record<string, unknown>) => translate('vi', key, p)
    expect(statusLine({ retryStatus: retry, toolStatus: null, seconds: 3, t })).toBe('Bị giới hạn tần suất. Thử lại sau 2 giây (lần 1/3)…')
  })
})

describe('context meter', () => {
  it.each([
    [{ contextWindow: 0, totalTokens: 64000 }, 128000, 50, 'success'],
    [{ totalTokens: 80000 }, 128000, 62.5, 'warning'],
    [{ contextWindow: 128000, totalTokens: 110000 }, 128000, 85.9375, 'danger'],
    [{ contextWindow: 1000, totalTokens: 5000 }, 1000, 100, 'danger'],
    [null, 128000, 0, 'success'],
  ])('%j', (b, window, percent, level) => {
    const m = meterOf(b)
    expect([m.window, m.percent, m.level]).toEqual([window, percent, level])
    expect(m.free).toBe(Math.max(0, window - (b?.totalTokens ?? 0)))
  })

  it('shows the system total only without its detail, in the table order', () => {
    const withDetail = meterOf({ totalTokens: 1000, systemTokens: 500, toolsTokens: 300, memoryTokens: 200, historyTokens: 0 })
    expect(withDetail.segments.map((s) => [s.id, s.share])).toEqual([
      ['tools', 30],
      ['memory', 20],
    ])
    const plain = meterOf({ contextWindow: 100000, totalTokens: 800, systemTokens: 500, inputTokens: 300 })
    expect(plain.segments.map((s) => [s.id, s.labelKey, s.color, s.width])).toEqual([
      ['system', 'context_system_prompt', '#8b5cf6', 1],
      ['prompt', 'context_user_input', '#10b981', 1],
    ])
  })

  it.each([
    [950, '950'],
    [1000, '1.0k'],
    [128000, '128.0k'],
    [1_250_000, '1.3M'],
  ])('%d is written %s', (n, s) => expect(shortTokens(n)).toBe(s))
})

describe('run failures in the user\'s words', () => {
  const t = (key: string) => `<${key}>`
  it.each([
    ['provider error: transfer closed with outstanding read data remaining', '<run_error_connection_lost>'],
    ['provider error: Connection reset by peer', '<run_error_connection_lost>'],
    ['provider error: LLM stream timed out: no response tokens received for 35 seconds (connection stalled)', '<run_error_server_silent>'],
    ['provider error: stream timed out: no data received for 35 s', '<run_error_server_silent>'],
    ['provider error: Ollama 401 Unauthorized: bad key', 'provider error: Ollama 401 Unauthorized: bad key'],
    [
      "provider error: Ollama stream 401 Unauthorized: the local model server refused the request. It asks for an access setting of its own: check the server's configuration.",
      '<run_error_local_refused>',
    ],
    ['cancelled', 'cancelled'],
  ])('%s', (error, shown) => {
    expect(runErrorText(error, t)).toBe(shown)
  })
})
