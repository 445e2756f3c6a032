// A long session in the studio's chat against `zept --serve`: many runs typed into one session,
// each asking twice for permission (answered in the permission dialog) and answering with a long
// text. What the page keeps of a run must not pile up: after the runs, the page's script heap
// (measured after a forced collection), its elements, the nodes alive (detached ones too, which
// the script heap and the document's elements do not show) and the listeners stay near what they
// were after the tenth.
//   ZEPT_BINARY=/path/to/zept ZEPT_FAKE_MODEL_SERVER=/path/to/fake_model_server node --test long_session.e2e.mjs
// ZEPT_LONG_SESSION_RUNS sets the number of runs (30 by default); each run's figures are printed.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { callServer, fakeModelServer, launchBrowser, rm, startFakeServer, startServer, stop, streamedAnswer, tempDir, zeptCall } from './harness.mjs'
import { binary, shot } from './support.mjs'

const RUNS = Number(process.env.ZEPT_LONG_SESSION_RUNS ?? 30)
const ANSWER_SIZE = 200_000
// The run after which the heap is taken as the session's own size.
const SETTLED = 10

let home
let profile
let server
let browser
let model
let project

/** The answer of run `run`: "Answer <run>:" and lines of Markdown up to the size, sent in pieces. */
function answerOf(run) {
  let text = `Answer ${run}:\n`
  for (let line = 0; text.length < ANSWER_SIZE; ++line) text += `- line ${line} of the report of run ${run}, with **bold** words and \`code\`\n`
  const pieces = []
  for (let at = 0; at < ANSWER_SIZE; at += 4000) pieces.push(text.slice(at, Math.min(at + 4000, ANSWER_SIZE)))
  return streamedAnswer({ texts: pieces })
}
const query = (run, step) =>
  streamedAnswer({ calls: [{ id: `call_${run}_${step}`, name: 'accounting_sql_query', arguments: { query: `SELECT ${run * 2 + step}` } }] })

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
  home = await tempDir('zept-e2e-long-session-')
  const responses = []
  for (let run = 0; run < RUNS; ++run) responses.push(query(run, 0), query(run, 1), answerOf(run))
  model = await startFakeServer(home, 'model', { responses })
  await zeptCall(home, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${model.port}/v1` })
  await zeptCall(home, 'upsert_custom_model_profile', {
    profile: { id: 'ollama-e2e', name: 'E2E Local', providerId: 'ollama', modelId: 'e2e-model', temperature: 0, maxTokens: 256 },
  })
  await zeptCall(home, 'set_default_model_profile', { profileId: 'ollama-e2e' })
  // Calculations are asked about (file tools inside the project are decided by their paths).
  await zeptCall(home, 'set_permission', { toolName: 'accounting_sql_query', level: 'read', decision: 'confirm' })
  const dir = join(home, 'work', 'ledger')
  for (const zone of ['input', 'workings', 'output']) await mkdir(join(dir, zone), { recursive: true })
  project = await zeptCall(home, 'create_project', { name: 'Ledger', directoryPath: dir, modelProfileId: 'ollama-e2e', agentId: 'assistant-agent' })
  server = await startServer(home)
  ;({ browser, profile } = await launchBrowser())
})

after(async () => {
  await browser?.close()
  await stop(server?.child)
  await model?.stop()
  for (const dir of [home, profile]) if (dir) await rm(dir, { recursive: true, force: true })
})

test('the page keeps no more after many runs of one session than after its tenth', async () => {
  const page = await browser.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.enable')
  /** The script heap in MB, after the collector has had all it can take. */
  const heap = async () => {
    for (let i = 0; i < 3; ++i) await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 2 ** 20
  }
  await page.goto(`${server.origin}/projects/${project.id}?token=${server.token}`)
  const box = page.getByPlaceholder('Describe a task for the agent… (type @ to mention a file)')
  await box.waitFor()
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  const answers = page.locator('.zept-message.from-assistant .markdown-message')
  const figures = []
  for (let run = 0; run < RUNS; ++run) {
    const started = Date.now()
    await box.fill(`Sum the ledger, part ${run}`)
    await box.press('Enter')
    for (let step = 0; step < 2; ++step) {
      const query = `SELECT ${run * 2 + step}`
      await dialog.getByText(query).waitFor()
      await dialog.locator('[data-ready="true"]').waitFor()
      await dialog.getByRole('button', { name: 'Allow' }).click()
      // The next request may open the dialog again at once.
      await dialog.getByText(query).waitFor({ state: 'detached' })
    }
    await answers.filter({ hasText: `Answer ${run}:` }).last().waitFor()
    await page.waitForFunction(() => !document.querySelector('.zept-composer .btn-danger'))
    const seconds = (Date.now() - started) / 1000
    const heapMB = await heap()
    // Counted after the collection: every node still alive, in the document or not.
    const { nodes: liveNodes, jsEventListeners: listeners } = await cdp.send('Memory.getDOMCounters')
    const elements = await page.evaluate(() => document.getElementsByTagName('*').length)
    const row = { run: run + 1, seconds, heapMB, elements, liveNodes, listeners }
    figures.push(row)
    console.log(`run ${row.run}: ${seconds.toFixed(2)} s, heap ${heapMB.toFixed(1)} MB, ${elements} elements, ${liveNodes} nodes alive, ${listeners} listeners`)
  }
  await shot(page, 'long-session-chat')
  const settled = figures[SETTLED - 1]
  const last = figures[figures.length - 1]
  // A run's answer is 0.2 MB of text: the bound lets the session keep a run or two more, never
  // a share of each one.
  assert.ok(last.heapMB <= settled.heapMB * 1.1 + 1, `the heap grew from ${settled.heapMB.toFixed(1)} MB after run ${SETTLED} to ${last.heapMB.toFixed(1)} MB after run ${last.run}`)
  for (const [key, what] of [['elements', 'elements'], ['liveNodes', 'nodes alive'], ['listeners', 'listeners']])
    assert.ok(last[key] <= settled[key] * 1.1, `the page grew from ${settled[key]} ${what} after run ${SETTLED} to ${last[key]} after run ${last.run}`)
  await page.close()
})
