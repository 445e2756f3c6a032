// End-to-end tests of the run history and analytics views, and of the Skills and Models views,
// against `zept --serve` with a home folder of its own. The runs, their events and the usage
// behind the figures are written with the sqlite3 command line; budgets with `zept call`.
//   ZEPT_BINARY=/path/to/zept node --test runs_activity.e2e.mjs
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, readFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'
import {
  binary,
  callServer,
  launchBrowser,
  rm,
  sqlite,
  startServer,
  stopServer,
  tempDir,
  zeptCall,
} from './harness.mjs'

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
  profile = await tempDir('zept-e2e-runs-chromium-')
  await mkdir(screens, { recursive: true })
  server = await startServer(home, { ZEPT_CREDENTIAL_STORE: 'file' })
  const project = await callServer(server, 'create_project', { name: 'Books', directoryPath: join(home, 'Books') })
  projectId = project.id
  // `zept call` runs the start-up sweep, which fails every run it finds active, so the runs are
  // written after it.
  await zeptCall(home, 'set_project_budget_thresholds', { projectId, costThreshold: 5 })
  await sqlite(home, seedSql(projectId))
  await callServer(server, 'upsert_custom_model_profile', {
    profile: { id: 'zero-temp', name: 'Aaa Zero Temperature', providerId: 'ollama', modelId: 'llama3', temperature: 0, maxTokens: null },
  })
  browser = await launchBrowser(profile, { locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] })
  // Every page starts in English, whatever the default language.
  await browser.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
})

after(async () => {
  await browser?.close()
  await stopServer(server?.child)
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

  let asked = null
  page.once('dialog', (d) => {
    asked = d.message()
    d.accept()
  })
  await page.getByRole('button', { name: 'Reset and delete token usage data for model "openai-gpt_4o"' }).click()
  await page.getByText('No runs yet').waitFor()
  assert.equal(asked, 'Are you sure you want to reset token usage and runs for model "openai-gpt_4o"?')
  assert.equal(await page.getByText('Cost budget exceeded!').count(), 0)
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
