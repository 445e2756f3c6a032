// Time to first rows of the views, against `zept --serve` on a home filled with sqlite3:
// 10,000 projects, a project with 10,000 sessions whose newest holds 10,000 messages, and 10,000
// runs whose newest recorded 5,000 events.
// Prints one line per view: its name, the milliseconds from navigation to the first rows, and
// how many rows are in the document then. A measurement, not a test: nothing is asserted.
//   ZEPT_BINARY=build/zept [ZEPT_FAKE_MODEL_SERVER=build/fake_model_server] node frontend/e2e/bench_views.mjs
import { mkdtemp, mkdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { callServer, startFakeServer, streamedAnswer } from './harness.mjs'
import { launchBrowser, sqlite, startBridge, stop, zeptCall } from './support.mjs'

const count = 10_000
const stamp = (i) => new Date(Date.UTC(2021, 0, 1) + i * 1000).toISOString()
const values = (n, row) => Array.from({ length: n }, (_, i) => row(i)).join(',\n')

const home = await mkdtemp(join(tmpdir(), 'zept-bench-views-'))
await mkdir(join(home, 'studio'), { recursive: true })
const studio = await zeptCall(home, 'create_project', { name: 'Bench Studio', directoryPath: join(home, 'studio') })
const n5 = (i) => String(i).padStart(5, '0')
await sqlite(
  home,
  `BEGIN;
INSERT INTO projects (id, name, directory_path, template_id, created_at, updated_at) VALUES
${values(count, (i) => `('bench-${n5(i)}', 'Bench ${n5(i)}', '${join(home, 'p', n5(i))}', 'blank', '${stamp(i)}', '${stamp(i)}')`)};
INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at) VALUES
${values(count, (i) => `('conv-${n5(i)}', 'assistant-agent', 'Session ${i + 1}', '${studio.id}', '${stamp(i)}', '${stamp(i)}')`)};
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES
${values(count, (i) => `('msg-${n5(i)}', 'conv-${n5(count - 1)}', '${i % 2 ? 'assistant' : 'user'}', 'Message ${i} with **bold** text and \`code\`', '${stamp(i)}')`)};
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1})
INSERT INTO runs (id, agent_id, status, input, output, model_profile_id, created_at, updated_at, project_id)
SELECT printf('run-%05d', i), 'assistant-agent', 'completed', 'Task ' || i, 'Done', 'fast',
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-01', '+' || i || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-01', '+' || (i + 3) || ' seconds'), NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO run_events (id, run_id, sequence, event_type, payload_json, created_at)
SELECT printf('ev-%05d', i), 'run-${n5(count - 1)}', i, 'tool_result',
       json_object('toolCallId', 'c' || i, 'name', 'filesystem_read', 'content', 'line ' || i), '2021-01-01T03:00:00+00:00' FROM n;
COMMIT;
`,
)

const bridge = await startBridge(home)
const { browser, profile } = await launchBrowser()
try {
  const page = await browser.newPage()
  await page.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  await page.goto(bridge.address)

  async function measure(name, path, rows, last) {
    const started = Date.now()
    await page.goto(`${bridge.origin}${path}`)
    await page.locator(last ?? rows).first().waitFor()
    const ms = Date.now() - started
    console.log(`${name.padEnd(28)} ${String(ms).padStart(6)} ms  ${await page.locator(rows).count()} rows`)
  }

  await measure('projects (first page)', '/projects', '.zept-project-card')
  await page.getByLabel('Per page').selectOption({ label: 'All' })
  const started = Date.now()
  await page.getByText(`of ${count + 1} projects`).waitFor()
  await page.locator('.zept-project-card').first().waitFor()
  console.log(`${'projects (All, grid)'.padEnd(28)} ${String(Date.now() - started).padStart(6)} ms  ${await page.locator('.zept-project-card').count()} rows`)
  // Frames a second while "All" scrolls by 120 px a frame for two seconds.
  const fps = await page.locator('.zept-virtual-scroll').evaluate(
    (el) =>
      new Promise((resolve) => {
        let frames = 0
        const start = performance.now()
        const step = (now) => {
          frames++
          el.scrollTop += 120
          if (now - start < 2000) requestAnimationFrame(step)
          else resolve(Math.round((frames * 1000) / (now - start)))
        }
        requestAnimationFrame(step)
      }),
  )
  console.log(`${'projects (All, scrolling)'.padEnd(28)} ${String(fps).padStart(6)} fps  ${await page.locator('.zept-project-card').count()} rows`)
  await measure('studio (newest session)', `/projects/${studio.id}`, '.zept-message', `text=Message ${count - 1} with`)
  await page.getByTestId('session-menu').click()
  console.log(`${'studio session menu'.padEnd(28)} ${''.padStart(6)}    ${await page.locator('.zept-session-menu .zept-menu-row').count()} rows`)
  await measure('activity (10,000 runs)', '/activity', 'tr.zept-run-row')
  // The newest run holds 5,000 events: time from the click to its first events on screen.
  const clicked = Date.now()
  await page.locator('tr.zept-run-row').first().click()
  await page.getByText('Execution Events (5000)').waitFor()
  await page.locator('.zept-event').first().waitFor()
  console.log(`${'run detail (5,000 events)'.padEnd(28)} ${String(Date.now() - clicked).padStart(6)} ms  ${await page.locator('.zept-event').count()} rows`)

  // 5,000 streamed pieces in about a second into a run that waits on its model: the longest
  // frame while they arrive.
  if (process.env.ZEPT_FAKE_MODEL_SERVER) {
    const fake = await startFakeServer(home, 'bench-model', { responses: [streamedAnswer({ texts: ['x'], headPauseMs: 600000 })] })
    await callServer(bridge, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${fake.port}/v1` })
    await callServer(bridge, 'upsert_custom_model_profile', {
      profile: { id: 'bench-fake', name: 'Bench Fake', providerId: 'ollama', modelId: 'bench', temperature: 0, maxTokens: 256 },
    })
    await mkdir(join(home, 'stream'), { recursive: true })
    const streamProject = await callServer(bridge, 'create_project', {
      name: 'Bench Stream',
      directoryPath: join(home, 'stream'),
      modelProfileId: 'bench-fake',
    })
    await page.goto(`${bridge.origin}/projects/${streamProject.id}`)
    await page.getByRole('textbox', { name: /Describe a task/ }).fill('Stream please')
    await page.getByRole('button', { name: 'Run Task' }).click()
    await page.getByRole('button', { name: 'Stop' }).first().waitFor()
    let runId
    while (!runId) runId = (await callServer(bridge, 'list_runs')).find((r) => r.status === 'running')?.id
    const burst = (event) => page.evaluate(async ({ id, event }) => {
      let longest = 0
      let last = performance.now()
      let watching = true
      const watch = (now) => {
        longest = Math.max(longest, now - last)
        last = now
        if (watching) requestAnimationFrame(watch)
      }
      requestAnimationFrame(watch)
      const send = (i) =>
        fetch('/ipc/plugin%3Aevent%7Cemit', { method: 'POST', body: JSON.stringify({ event, payload: { runId: id, delta: `w${i} ` } }) })
      for (let batch = 0; batch < 50; batch++) {
        const started = performance.now()
        await Promise.all(Array.from({ length: 100 }, (_, i) => send(batch * 100 + i)))
        await new Promise((r) => setTimeout(r, Math.max(0, 20 - (performance.now() - started))))
      }
      await new Promise((r) => setTimeout(r, 200))
      watching = false
      return Math.round(longest)
    }, { id: runId, event })
    // The same burst under a name nobody listens to: what sending and receiving alone cost.
    const idle = await burst('bench:unheard')
    const worst = await burst('run:stream')
    console.log(`${'stream (5,000 pieces)'.padEnd(28)} ${String(worst).padStart(6)} ms  longest frame (${idle} ms without a listener)`)
    await page.getByRole('button', { name: 'Stop' }).first().click()
    await fake.stop()
  }
} finally {
  await browser.close()
  await stop(bridge.child)
  await rm(home, { recursive: true, force: true })
  await rm(profile, { recursive: true, force: true })
}
