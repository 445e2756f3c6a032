// End-to-end tests of the run history and analytics views, and of the Skills and Models views,
// against `zept --serve` with a home folder of its own. The runs, their events and the usage
// behind the figures are written with the sqlite3 command line; budgets with `zept call`.
//   ZEPT_BINARY=/path/to/zept node --test runs_activity.e2e.mjs
import { test, before, after, describe } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, readFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'
import {
  binary,
  callServer,
  fakeModelServer,
  launchBrowser,
  rm,
  sqlite,
  startFakeServer,
  startServer,
  stop,
  streamedAnswer,
  tempDir,
  zeptCall,
} from './harness.mjs'
import { drawnItems, longCodeLine, rightAlignedEdges, writtenDocument, writtenItems } from './support.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const distDir = join(here, '..', 'dist')
const screens = process.env.ZEPT_SCREENSHOTS ?? join(here, '..', '..', 'build', 'e2e-screens')

let home
let profile
let server
let browser
let projectId

const BULK_RUNS = 9997 // with the three runs below, 10,000 in all
const FENCED_OUTPUT = 'before\n```\ninner code\n```\nafter'

function seedSql(project) {
  const q = (s) => `'${String(s).replaceAll("'", "''")}'`
  const event = (run, seq, type, payload) =>
    `(${q(`${run}-e${seq}`)}, ${q(run)}, ${seq}, ${q(type)}, ${q(JSON.stringify(payload))}, '2030-01-01T00:00:0${seq}+00:00')`
  return `
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${BULK_RUNS})
INSERT INTO runs (id, agent_id, conversation_id, status, input, output, error, model_profile_id, created_at, updated_at, project_id)
SELECT printf('bulk-%05d', i), 'accounting-agent', NULL,
       CASE i % 4 WHEN 0 THEN 'completed' WHEN 1 THEN 'failed' WHEN 2 THEN 'cancelled' ELSE 'completed' END,
       'task ' || i, 'done', NULL, 'openai-gpt_4o_mini',
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-01-01', '+' || i || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-01-01', '+' || (i + 2) || ' seconds'),
       NULL
FROM n;
INSERT INTO runs (id, agent_id, conversation_id, status, input, output, error, model_profile_id, created_at, updated_at, project_id) VALUES
 ('run-neg', 'accounting-agent', NULL, 'completed', 'clock went back', 'ok', NULL, NULL, '2030-01-01T00:00:10+00:00', '2030-01-01T00:00:05+00:00', NULL),
 ('run-await', 'accounting-agent', NULL, 'awaiting_input', 'asks', NULL, NULL, NULL, '2030-01-01T00:00:09+00:00', '2030-01-01T00:00:09+00:00', NULL),
 ('run-trace', 'accounting-agent', NULL, 'completed', 'Sum the ledger', 'Total: 5', NULL, 'openai-gpt_4o', '2030-01-01T00:00:08+00:00', '2030-01-01T00:00:09.5+00:00', ${q(project)});
INSERT INTO run_events (id, run_id, sequence, event_type, payload_json, created_at) VALUES
 ${event('run-trace', 1, 'model_request', { iteration: 0, model: 'gpt-4o' })},
 ${event('run-trace', 2, 'tool_call', { id: 'c1', name: 'filesystem_read', arguments: { path: 'input/ledger.md' } })},
 ${event('run-trace', 3, 'tool_result', { toolCallId: 'c1', name: 'filesystem_read', content: FENCED_OUTPUT, isError: false })},
 ${event('run-trace', 4, 'model_response', { content: 'Total: 5', toolCalls: [], usage: { inputTokens: 2000000, outputTokens: 0 } })};
COMMIT;
`
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  home = await tempDir('zept-e2e-runs-home-')
  await mkdir(screens, { recursive: true })
  server = await startServer(home)
  const project = await callServer(server, 'create_project', { name: 'Books', directoryPath: join(home, 'Books') })
  projectId = project.id
  // `zept call` runs the start-up sweep, which fails every run it finds active, so the runs are
  // written after it.
  await zeptCall(home, 'set_project_budget_thresholds', { projectId, costThreshold: 5 })
  await sqlite(home, seedSql(projectId))
  await callServer(server, 'upsert_custom_model_profile', {
    profile: { id: 'zero-temp', name: 'Aaa Zero Temperature', providerId: 'ollama', modelId: 'llama3', temperature: 0, maxTokens: null },
  })
  ;({ browser, profile } = await launchBrowser())
})

after(async () => {
  await browser?.close()
  await stop(server?.child)
  if (home) await rm(home, { recursive: true, force: true })
  if (profile) await rm(profile, { recursive: true, force: true })
})

/** Opens a page at `path` and collects the scripts and style sheets it loads from the bridge. */
async function openAt(path) {
  const page = await browser.newPage()
  const loaded = []
  page.on('response', (r) => {
    const url = new URL(r.url())
    if (url.pathname.startsWith('/assets/')) loaded.push(url.pathname)
  })
  await page.goto(`${server.origin}${path}?token=${server.token}`)
  return { page, loaded }
}

const figure = (page, name) => page.locator(`[data-figure="${name}"] .zept-figure-value`)
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText())

test('the history of 10,000 runs: totals, a window of rows, durations and status badges', async () => {
  const { page } = await openAt('/activity')
  await page.getByText('Total Executed Runs').waitFor()
  assert.equal((await figure(page, 'runs').textContent()).trim(), '10,000')
  await page.getByText('10,000 runs').waitFor()
  const rows = await page.locator('tr.zept-run-row').count()
  assert.ok(rows > 0 && rows <= 200, `${rows} rows in the document`)

  const neg = page.locator('tr[data-run-id="run-neg"]')
  assert.equal((await neg.locator('.zept-duration').textContent()).trim(), '—')
  const waiting = page.locator('tr[data-run-id="run-await"] .zept-status-badge')
  assert.equal((await waiting.textContent()).trim(), 'awaiting_input')
  assert.match(await waiting.getAttribute('class'), /text-bg-secondary/)
  // A run that has not ended has no duration yet, whatever its two times say.
  assert.equal((await page.locator('tr[data-run-id="run-await"] .zept-duration').textContent()).trim(), 'running')
  assert.equal((await page.locator('tr[data-run-id="run-trace"] .zept-duration').textContent()).trim(), '1.5s')

  // Scrolling far down brings other rows in and keeps the document small.
  await page.locator('.zept-history-box').evaluate((el) => (el.scrollTop = el.scrollHeight / 2))
  await page.locator('tr[data-run-id="bulk-05000"]').waitFor()
  assert.ok((await page.locator('tr.zept-run-row').count()) <= 200)
  await page.screenshot({ path: join(screens, 'activity.png'), fullPage: false })
  await page.close()
})

test('a run detail copies its full trace with every fence intact, and its JSON', async () => {
  const { page } = await openAt('/activity')
  await page.locator('tr[data-run-id="run-trace"]').click()
  await page.getByText('Execution Events (4)').waitFor()
  await page.screenshot({ path: join(screens, 'activity-detail.png') })
  await page.getByRole('button', { name: 'Copy Full Trace' }).click()
  await page.getByRole('button', { name: 'Copied Full Trace!' }).waitFor()
  const trace = await clipboard(page)
  assert.ok(trace.startsWith('# 🤖 ZEPT Execution Trace — Run `run-trace`\n'), trace.slice(0, 80))
  assert.ok(trace.includes('- **Project**: Books (`' + projectId + '`)'))
  const at = trace.indexOf('### Event #3: `tool_result`')
  assert.ok(at > 0)
  const lines = trace.slice(at).split('\n')
  // The event's payload holds a fence of three, so its own fence has four.
  assert.equal(lines[1], '````json')
  const close = lines.indexOf('````', 2)
  assert.deepEqual(JSON.parse(lines.slice(2, close).join('\n')), {
    toolCallId: 'c1',
    name: 'filesystem_read',
    content: FENCED_OUTPUT,
    isError: false,
  })

  await page.getByRole('button', { name: 'JSON', exact: true }).click()
  await page.getByRole('button', { name: 'JSON ✓' }).waitFor()
  const data = JSON.parse(await clipboard(page))
  assert.equal(data.run.id, 'run-trace')
  assert.deepEqual(data.events[0].payload, { iteration: 0, model: 'gpt-4o' })
  assert.equal(data.events[2].payload.content, FENCED_OUTPUT)

  await page.getByRole('button', { name: 'Copy Run ID' }).click()
  assert.equal(await clipboard(page), 'run-trace')
  await page.close()
})

test('a project scope shows its budget notice and resets one model of its own', async () => {
  const { page } = await openAt('/activity')
  await page.getByLabel('Scope Filter:').selectOption(projectId)
  await page.getByText('Cost budget exceeded! ($5.0000 / $5.00)').waitFor()
  assert.equal((await figure(page, 'cost').textContent()).trim(), '$5.0000')
  assert.equal(await page.locator('tr.zept-run-row').count(), 1)
  await page.getByText('1 run', { exact: true }).waitFor()

  await page.getByRole('button', { name: 'Reset and delete token usage data for model "openai-gpt_4o"' }).click()
  const asked = page.getByRole('dialog', { name: 'Reset and delete token usage data for model "openai-gpt_4o"' })
  assert.equal(
    await asked.locator('[data-test="ask-message"]').innerText(),
    'Are you sure you want to reset token usage and runs for model "openai-gpt_4o"?',
  )
  await asked.getByRole('button', { name: 'Reset' }).click()
  await page.getByText('No runs yet').waitFor()
  // The figures reload apart from the run list: the notice goes once they have.
  await page.getByText('Cost budget exceeded!').waitFor({ state: 'detached' })
  // Only the project's runs of that model went: the global history keeps the others.
  const runs = await callServer(server, 'list_runs')
  assert.equal(runs.length, 9999)
  await page.close()
})

test('"/history" shows the same panel and the sidebar marks its own link', async () => {
  const { page } = await openAt('/history')
  await page.getByRole('heading', { name: 'Activity & Analytics' }).waitFor()
  await page.locator('.zept-nav a.active[href="/history"]').waitFor()
  assert.equal(await page.locator('.zept-nav a.active[href="/activity"]').count(), 0)
  await page.close()
})

test('Skills lists the built-in skills, with a dash for a missing package path', async () => {
  const { page } = await openAt('/skills')
  await page.getByRole('heading', { name: 'Skills', exact: true }).waitFor()
  await page.locator('.zept-record-list [role="option"]').first().waitFor()
  const skills = await callServer(server, 'list_skills')
  assert.equal(await page.locator('.zept-record-list [role="option"]').count(), skills.length)
  assert.ok(skills.length >= 5)
  const card = page.locator('.zept-record-card')
  assert.equal((await card.locator('h2').textContent()).trim(), skills[0].name)
  assert.equal((await card.locator('dt:text-is("Package") + dd').textContent()).trim(), '—')
  await page.screenshot({ path: join(screens, 'skills.png') })
  await page.close()
})

test('Models shows a temperature of 0 as 0', async () => {
  const { page } = await openAt('/models')
  await page.getByRole('option', { name: /Aaa Zero Temperature/ }).click()
  const card = page.locator('.zept-record-card')
  await card.getByRole('heading', { name: 'Aaa Zero Temperature' }).waitFor()
  assert.equal((await card.locator('.zept-temperature').textContent()).trim(), '0')
  assert.equal((await card.locator('dt:text-is("Max tokens") + dd').textContent()).trim(), '—')
  await page.screenshot({ path: join(screens, 'models.png') })
  await page.close()
})

// What a route costs to open: the scripts and style sheets it loads beyond the first page.
async function routeBytes(path, ready) {
  const first = await openAt('/projects')
  await first.page.getByText('Projects', { exact: true }).first().waitFor()
  const before = new Set(first.loaded)
  await first.page.close()
  const { page, loaded } = await openAt(path)
  await ready(page)
  await page.close()
  let total = 0
  for (const asset of new Set(loaded)) {
    if (before.has(asset)) continue
    total += gzipSync(await readFile(join(distDir, asset))).length
  }
  return total
}

test('the views load as small chunks of their own', async () => {
  const activity = await routeBytes('/activity', (p) => p.getByText('Total Executed Runs').waitFor())
  const skills = await routeBytes('/skills', (p) => p.locator('.zept-record-card').waitFor())
  const models = await routeBytes('/models', (p) => p.locator('.zept-record-card').waitFor())
  assert.ok(activity > 0 && activity <= 40 * 1024, `Activity: ${activity} bytes gzipped`)
  assert.ok(skills > 0 && skills <= 15 * 1024, `Skills: ${skills} bytes gzipped`)
  assert.ok(models > 0 && models <= 15 * 1024, `Models: ${models} bytes gzipped`)
})

// The studio's chat following live runs of a fake model, with a home folder of its own.
describe('run progress in the studio chat', () => {
  let shome
  let sprofile
  let sserver
  let sbrowser
  let studio
  let conversationId
  const fakes = []

  const STORED_STEPS = [
    {
      iteration: 1,
      thought: 'Reading the ledgers',
      status: 'completed',
      model: 'fake-model',
      toolCalls: [
        { id: 'a', name: 'filesystem_read', arguments: { path: 'input/a.csv' }, status: 'completed', result: 'x', isError: false },
        { id: 'b', name: 'filesystem_read', arguments: { path: 'input/b.csv' }, status: 'completed', result: 'y', isError: false },
        { id: 'c', name: 'filesystem_write', arguments: { path: 'output/c.md' }, status: 'completed', result: 'ok', isError: false },
      ],
    },
  ]

  before(async () => {
    assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
    shome = await tempDir('zept-e2e-studio-home-')
    await mkdir(screens, { recursive: true })
    // The web search answers only after a long while, so a run stays inside the call while the
    // test looks at it; the tool gives up when the run is cancelled.
    const brave = await startFakeServer(shome, 'brave', {
      responses: [{ status: 200, headers: ['Content-Type: application/json'], body: '{"web":{"results":[]}}', headPauseMs: 600000 }],
    })
    fakes.push(brave)
    sserver = await startServer(shome, { ZEPT_BRAVE_API_ROOT: `http://127.0.0.1:${brave.port}` })
    await callServer(sserver, 'set_search_credential', { providerId: 'brave', apiKey: 'e2e-key' })
    await callServer(sserver, 'upsert_custom_model_profile', {
      profile: { id: 'fake-local', name: 'Fake Local', description: null, providerId: 'ollama', modelId: 'fake-model', temperature: 0, maxTokens: 512 },
    })
    const project = await callServer(sserver, 'create_project', {
      name: 'Ledger',
      directoryPath: join(shome, 'Ledger'),
      modelProfileId: 'fake-local',
      allowInternet: true,
    })
    studio = project.id
    const conversation = await callServer(sserver, 'create_project_conversation', { projectId: studio, title: 'Session 1' })
    conversationId = conversation.id
    const meta = JSON.stringify({
      durationMs: 4200,
      steps: STORED_STEPS,
      planFile: 'workings/plans/plan_q3.md',
      planGoal: 'Close the quarter',
      planStepsCount: 3,
    })
    await sqlite(
      shome,
      `INSERT INTO messages (id, conversation_id, role, content, tool_call_id, metadata_json, created_at) VALUES
        ('m1', '${conversationId}', 'user', 'Close the books', NULL, NULL, '2026-01-01T00:00:00+00:00'),
        ('m2', '${conversationId}', 'assistant', 'All **done**.', NULL, '${meta.replaceAll("'", "''")}', '2026-01-01T00:00:01+00:00');`,
    )
    ;({ browser: sbrowser, profile: sprofile } = await launchBrowser())
  })

  after(async () => {
    await sbrowser?.close()
    await stop(sserver?.child)
    for (const f of fakes) await f.stop()
    if (shome) await rm(shome, { recursive: true, force: true })
    if (sprofile) await rm(sprofile, { recursive: true, force: true })
  })

  /** Points the local provider at a fresh fake model with these answers. */
  async function fakeModel(name, responses) {
    const fake = await startFakeServer(shome, name, { responses })
    fakes.push(fake)
    await callServer(sserver, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${fake.port}/v1` })
  }

  async function openStudio() {
    const page = await sbrowser.newPage()
    page.on('pageerror', (e) => console.error('page error:', e))
    // Desktop notifications are recorded instead of shown.
    await page.addInitScript(() => {
      window.__notices = []
      function record(title, options) {
        window.__notices.push({ title, body: options?.body })
      }
      window.Notification = Object.assign(record, { permission: 'granted', requestPermission: async () => 'granted' })
    })
    await page.goto(`${sserver.origin}/projects/${studio}?token=${sserver.token}`)
    await page.locator('.zept-message[data-role="assistant"]').first().waitFor()
    return page
  }

  async function send(page, text) {
    const box = page.getByRole('textbox', { name: /Describe a task/ })
    await box.fill(text)
    await page.getByRole('button', { name: 'Run Task' }).click()
  }

  const lastAnswer = (page) => page.locator('.zept-message[data-role="assistant"]').last()
  const emit = (event, payload) => callServer(sserver, 'plugin:event|emit', { event, payload })

  async function runStatus(id, wanted) {
    for (;;) {
      const run = (await callServer(sserver, 'list_runs')).find((r) => r.id === id)
      if (run && wanted.includes(run.status)) return run.status
      await new Promise((r) => setTimeout(r, 200))
    }
  }
  const newestRun = async () => (await callServer(sserver, 'list_runs'))[0]

  test('a stored answer shows its tray summary, its step titles and its plan card', async () => {
    const page = await openStudio()
    const tray = page.locator('.zept-tray').first()
    assert.equal((await tray.locator('.zept-tray-summary').textContent()).trim(), 'Worked for 4.2s • Explored 2 files, wrote 1')
    await tray.getByRole('button', { name: 'Expand activity' }).click()
    assert.equal((await tray.locator('.zept-activity-title').first().textContent()).trim(), '1. Explored file: input/a.csv (+2 more)')
    const card = page.locator('.zept-plan-card')
    await card.getByText('Plan Blueprint Generated').waitFor()
    await card.getByText('3 steps').waitFor()
    await card.getByRole('button', { name: 'Review Plan' }).waitFor()
    await page.getByRole('button', { name: 'Ingest Knowledge' }).waitFor()
    await page.screenshot({ path: join(screens, 'studio-tray.png') })

    // The context meter: the back end's breakdown in a popover that Escape closes.
    const meter = page.locator('button.zept-meter-btn[title="Context Window Utilization & Inspector"]')
    await meter.locator('.zept-meter-text', { hasText: '/ 128.0k' }).waitFor()
    await meter.click()
    const popover = page.getByRole('dialog', { name: 'Context Window Utilization & Inspector' })
    await popover.getByText('Free Headroom').waitFor()
    await popover.getByText(/Free: [\d,]+ tokens/).waitFor()
    assert.ok((await popover.locator('.zept-meter-legend li').count()) > 0)
    await page.keyboard.press('Escape')
    await popover.waitFor({ state: 'detached' })
    await page.close()
  })

  test('a live run: streamed text in the step, the search line, foreign and retry events, reload, stop', async () => {
    await fakeModel('search', [
      streamedAnswer({ texts: ['Checking ', 'the rates'], calls: [{ id: 'call_s', name: 'web_search', arguments: { query: 'vat rates' } }] }),
    ])
    let page = await openStudio()
    await send(page, 'Find the VAT rate')
    await page.getByText('Tool: 🔍 Searching web: "vat rates"').first().waitFor()
    const run = await newestRun()
    assert.equal(run.input, 'Find the VAT rate')

    const answer = lastAnswer(page)
    await answer.getByRole('button', { name: 'Expand activity' }).click()
    const thought = answer.locator('.zept-thought')
    await thought.getByText('Checking the rates').waitFor()
    // The streamed text is the step's thought, never the answer's text.
    assert.equal(await answer.locator(':scope > .zept-agent-answer > .markdown-message').count(), 0)

    await emit('run:stream', { runId: 'another-run', delta: ' FOREIGN' })
    // Unreadable payloads fall back to their defaults and the events after them still apply.
    await emit('run:event', { id: 'inj-0', runId: run.id, eventType: 'model_fallback', payload: '{not json' })
    await emit('run:event', { id: 'inj-1', runId: run.id, eventType: 'stagnation_detected', payload: 42 })
    await emit('run:event', { id: 'inj-2', runId: run.id, eventType: 'retry_attempt', payload: { delayMs: 2500, attempt: 2, maxRetries: 3 } })
    await page.getByText('Rate limit detected. Retrying in 3s (Attempt 2/3)…').first().waitFor()
    assert.equal(await page.getByText('FOREIGN').count(), 0)
    await page.getByText('Automatically switched from primary to fallback.').waitFor()
    await page.screenshot({ path: join(screens, 'studio-run.png') })

    // After a reload the chat finds the run again: the user message, the step and its call.
    await page.reload()
    await page.locator('.zept-message[data-role="user"]', { hasText: 'Find the VAT rate' }).waitFor()
    const again = lastAnswer(page)
    await again.locator('.zept-tray').waitFor()
    await again.getByRole('button', { name: 'Expand activity' }).click()
    await again.getByText('Web search: "vat rates"').first().waitFor()
    await page.getByRole('button', { name: 'Stop' }).first().click()
    await page.getByText('Task was cancelled by user.').waitFor()
    assert.equal(await runStatus(run.id, ['cancelled', 'completed', 'failed']), 'cancelled')
    await page.close()
  })

  test('a finished run replaces the streaming message with its answer', async () => {
    await fakeModel('answer', [streamedAnswer({ texts: ['The answer ', ['is 42.', 300]] })])
    const page = await openStudio()
    await send(page, 'What is the answer?')
    await lastAnswer(page).locator('.markdown-message', { hasText: 'The answer is 42.' }).waitFor()
    const run = await newestRun()
    assert.equal(await runStatus(run.id, ['completed', 'failed', 'cancelled']), 'completed')
    assert.equal(await page.locator('.zept-answer-wait').count(), 0)
    await page.close()
  })

  test('an answer is drawn as written: its list numbers and nesting, aligned amounts and whole code lines', async () => {
    await fakeModel('written', [streamedAnswer({ texts: [writtenDocument] })])
    const page = await openStudio()
    await send(page, 'Show the steps')
    const drawn = lastAnswer(page).locator('.markdown-message', { hasText: 'Post the differences' })
    await drawn.waitFor()
    assert.deepEqual(await drawnItems(drawn), writtenItems)
    const edges = await rightAlignedEdges(drawn)
    assert.equal(edges.length, 2)
    assert.deepEqual(edges[0], edges[1])
    assert.equal(edges[0][0], 'right')
    assert.equal(await drawn.locator('th.chat-cell-center', { hasText: 'Check' }).count(), 1)
    // The code line is whole: the block scrolls sideways rather than cutting it.
    const pre = drawn.locator('pre.chat-code')
    assert.equal(await pre.textContent(), longCodeLine)
    assert.equal(await pre.evaluate((el) => getComputedStyle(el).overflowX), 'auto')
    await drawn.scrollIntoViewIfNeeded()
    await page.screenshot({ path: join(screens, 'studio-answer-as-written.png') })
    await page.close()
  })

  test('a question survives a reload and answering it lets the run finish', async () => {
    await fakeModel('question', [
      streamedAnswer({
        calls: [
          {
            id: 'call_q',
            name: 'ask_user',
            arguments: { question: 'Which region?', options: [{ id: 'north', label: 'North' }, { id: 'south', label: 'South', isRecommended: true }] },
          },
        ],
      }),
      streamedAnswer({ texts: ['Region noted.'] }),
    ])
    let page = await openStudio()
    await send(page, 'Report by region')
    await page.locator('.zept-question-text', { hasText: 'Which region?' }).waitFor()
    await page.reload()
    const card = page.locator('.zept-question-card')
    await card.locator('.zept-question-text', { hasText: 'Which region?' }).waitFor()
    // The recommended option is chosen at first; the user picks the other.
    assert.equal(await card.getByRole('radio', { name: /South/ }).isChecked(), true)
    await page.screenshot({ path: join(screens, 'studio-question.png') })
    // A question takes its answer once it has been on screen a moment.
    await page.locator('.zept-question-card[data-ready="true"]').waitFor()
    await card.getByRole('radio', { name: /North/ }).check()
    await card.getByRole('button', { name: 'Confirm & Continue' }).click()
    await lastAnswer(page).locator('.markdown-message', { hasText: 'Region noted.' }).waitFor()
    const run = await newestRun()
    assert.equal(await runStatus(run.id, ['completed', 'failed', 'cancelled']), 'completed')
    // The answer set the run "running", so its end is announced on the desktop.
    await page.waitForFunction(() => window.__notices.length > 0)
    assert.deepEqual(await page.evaluate(() => window.__notices), [
      { title: 'ZEPT Task Completed', body: 'Agent finished task in "Ledger".' },
    ])
    await page.close()
  })

  test('a failed run: its error, the copied error report, edit and retry', async () => {
    await fakeModel('broken', [
      { status: 400, reason: 'Bad Request', headers: ['Content-Type: application/json'], body: '{"error":{"message":"model exploded"}}' },
    ])
    const page = await openStudio()
    await send(page, 'Break please')
    const notice = page.locator('.zept-run-notice')
    await notice.waitFor()
    const shown = (await notice.locator('.zept-run-error').textContent()).trim()
    assert.ok(shown.length > 0)
    await notice.getByRole('button', { name: 'Copy Error Report for Coding Agent' }).click()
    await notice.getByRole('button', { name: 'Copied for Agent!' }).waitFor()
    const report = await page.evaluate(() => navigator.clipboard.readText())
    const lines = report.split('\n')
    assert.equal(lines[0], '# 🚨 ZEPT Agent Execution Error Report')
    assert.match(lines[1], /^- \*\*Time\*\*: \d{4}-\d\d-\d\dT/)
    assert.deepEqual(lines.slice(2, 6), ['- **Project**: Ledger', lines[3], '- **Model**: fake-local', `- **Error**: ${shown}`])
    assert.ok(report.includes(['## 🎯 User Prompt:', '```text', 'Break please', '```'].join('\n')))
    await page.screenshot({ path: join(screens, 'studio-error.png') })
    // The copy button takes its own label back after a moment, and the buttons beside it move
    // with it: a click aimed at them while it changes would land beside them.
    await notice.getByRole('button', { name: 'Copy Error Report for Coding Agent' }).waitFor()

    await notice.getByRole('button', { name: 'Edit Prompt' }).click()
    assert.equal(await page.getByRole('textbox', { name: /Describe a task/ }).inputValue(), 'Break please')
    await fakeModel('recovered', [streamedAnswer({ texts: ['Recovered.'] })])
    await notice.getByRole('button', { name: 'Retry Task' }).click()
    await lastAnswer(page).locator('.markdown-message', { hasText: 'Recovered.' }).waitFor()
    assert.equal(await page.locator('.zept-message[data-role="user"]', { hasText: 'Break please' }).count(), 1)
    await page.close()
  })

  // A project of its own with a named agent, so that the chat's author lines and avatars show.
  async function openPlanning() {
    const planning = await callServer(sserver, 'create_project', {
      name: 'Planning',
      directoryPath: join(shome, 'Planning'),
      agentId: 'assistant-agent',
      modelProfileId: 'fake-local',
    })
    const page = await sbrowser.newPage()
    page.on('pageerror', (e) => console.error('page error:', e))
    await page.goto(`${sserver.origin}/projects/${planning.id}?token=${sserver.token}`)
    await page.getByRole('textbox', { name: /Describe a task/ }).waitFor()
    return { page, planning }
  }

  test('a PLAN run shows its plan card and "Review Plan" when it ends, and its tray stays', async () => {
    await fakeModel('plan', [
      streamedAnswer({
        texts: [
          '<plan><goal>Close the quarter books</goal>',
          ['<step status="pending">Reconcile the bank ledger</step>', 200],
          '<step status="pending">Write the variance summary</step></plan>',
          '\nThe plan for the close is drafted.',
        ],
      }),
    ])
    const { page, planning } = await openPlanning()
    await page.getByRole('button', { name: 'Plan', exact: true }).click()
    await send(page, 'Plan the quarter close')
    const answer = lastAnswer(page)
    const card = answer.locator('.zept-plan-card')
    await card.getByText('Plan Blueprint Generated').waitFor()
    await card.getByRole('button', { name: 'Review Plan' }).waitFor()
    await card.getByText('2 steps').waitFor()
    await card.getByText('Close the quarter books').waitFor()
    const file = (await card.locator('.zept-plan-file').textContent()).trim()
    assert.match(file, /^workings\/plans\/plan_[A-Za-z0-9_-]+\.md$/)
    assert.ok((await readFile(join(shome, 'Planning', file), 'utf8')).includes('Reconcile the bank ledger'))
    // The run's tray stays above the answer once it has ended.
    await answer.locator('.zept-tray').waitFor()
    assert.equal(await page.locator('.zept-answer-wait').count(), 0)
    await page.screenshot({ path: join(screens, 'studio-plan-card.png') })

    // "Review Plan" opens the plan file in the preview.
    await card.getByRole('button', { name: 'Review Plan' }).click()
    await page.locator('.zept-preview-head', { hasText: file.split('/').pop() }).waitFor()
    await page.close()
    assert.equal((await callServer(sserver, 'list_runs')).find((r) => r.projectId === planning.id)?.status, 'completed')
  })

  test('a user message is Markdown under "You"; the answer is under the agent\'s name and icon; the meter is in the header', async () => {
    await fakeModel('echo', [streamedAnswer({ texts: ['Noted the **bold** words.'] })])
    const { page, planning } = await openPlanning()
    await send(page, 'Please keep **bold** words and `code`.\n\n- one item')
    const user = page.locator('.zept-message[data-role="user"]').last()
    await user.locator('strong', { hasText: 'bold' }).waitFor()
    await user.locator('code.inline-code', { hasText: 'code' }).waitFor()
    await user.locator('.chat-list-item', { hasText: 'one item' }).waitFor()
    assert.equal((await user.locator('.zept-author').textContent()).trim(), 'You')
    assert.equal(await user.getByText('**bold**').count(), 0)
    const answer = lastAnswer(page)
    await answer.locator('.markdown-message', { hasText: 'Noted the bold words.' }).waitFor()
    assert.equal((await answer.locator('.zept-author').textContent()).trim(), 'Assistant')
    // The avatar is the agent's own icon, not the robot of an unknown agent.
    const avatars = await page.locator('.zept-message .zept-avatar path').evaluateAll((paths) => paths.map((p) => p.getAttribute('d')))
    const robot = 'M12,2A2,2 0 0,1 14,4C14,4.74'
    const assistantAvatar = await answer.locator('.zept-avatar path').getAttribute('d')
    assert.ok(!assistantAvatar.startsWith(robot), 'the assistant agent has an icon of its own')
    assert.equal(new Set(avatars).size, 2)

    // The context meter sits in the studio header, not in the chat's toolbar.
    const header = page.locator('header.zept-studio-header')
    await header.locator('button.zept-meter-btn .zept-meter-text', { hasText: '/ 128.0k' }).waitFor()
    assert.equal(await page.locator('.zept-chat-toolbar .zept-meter-btn').count(), 0)
    await header.locator('button.zept-meter-btn').click()
    const inspector = page.getByRole('dialog', { name: 'Context Window Utilization & Inspector' })
    await inspector.getByText('Free Headroom').waitFor()
    // Read again as the run ended, without the studio being opened anew: the session's history
    // now counts, and the figures are those the back end gives for the next prompt.
    await inspector.locator('.zept-meter-legend li', { hasText: 'Conversation History' }).waitFor()
    const [session] = await callServer(sserver, 'list_project_conversations', { projectId: planning.id })
    const next = await callServer(sserver, 'get_context_breakdown', { projectId: planning.id, conversationId: session.id, modelProfileId: 'fake-local' })
    assert.ok(next.historyTokens > 0)
    const free = (await inspector.getByText(/^\s*Free: [\d,.\s]+ tokens\s*$/).textContent()).replace(/\D/g, '')
    assert.equal(Number(free), (next.contextWindow || 128000) - next.totalTokens)
    await page.screenshot({ path: join(screens, 'studio-messages-meter.png') })
    await page.keyboard.press('Escape')
    await page.close()
  })

  test('Stop pressed at once ends the run as cancelled in the back end', async () => {
    await fakeModel('slow', [streamedAnswer({ texts: ['late'], headPauseMs: 5000 })])
    const page = await openStudio()
    const box = page.getByRole('textbox', { name: /Describe a task/ })
    await box.fill('Slow task')
    const before = (await callServer(sserver, 'list_runs')).length
    // Stop follows Run Task within one frame, before the run's first event is likely to have
    // arrived; whichever comes first, the back end must end the run cancelled.
    await page.evaluate(async () => {
      const buttons = () => [...document.querySelectorAll('.zept-composer button')]
      buttons().find((b) => b.textContent.trim() === 'Run Task').click()
      await Promise.resolve()
      await new Promise((r) => requestAnimationFrame(() => r()))
      buttons().find((b) => b.textContent.trim() === 'Stop').click()
    })
    const notice = page.locator('.zept-run-notice .zept-run-error')
    await notice.waitFor()
    assert.equal((await notice.textContent()).trim(), 'Task was cancelled by user.')
    let runs
    do {
      runs = await callServer(sserver, 'list_runs')
    } while (runs.length === before && (await new Promise((r) => setTimeout(r, 200))) === undefined)
    assert.equal(await runStatus(runs[0].id, ['cancelled', 'completed', 'failed']), 'cancelled')
    await page.close()
  })
})
