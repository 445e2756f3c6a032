// End-to-end tests of what the studio's chat keeps of runs that did not end well, against
// `zept --serve` with a home folder of its own and the fake model server: a run whose program was
// killed while it waited for a permission, a run the model refused with 401, a run stopped while
// its answer streamed; each is shown again in its place when the studio is opened anew, and
// Retry sends it again. A text written in the prompt and not sent is still there when the studio
// is opened again, and a run still going when the user comes back to its project is followed
// live to its end.
//   ZEPT_BINARY=/path/to/zept ZEPT_FAKE_MODEL_SERVER=/path/to/fake_model_server node --test chat_history.e2e.mjs
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import {
  binary,
  callServer,
  fakeModelServer,
  launchBrowser,
  rm,
  startFakeServer,
  startServer,
  stop,
  streamedAnswer,
  tempDir,
} from './harness.mjs'
import { shot, until } from './support.mjs'

let home
let profile
let browser
let server
let projectId
let otherProjectId
const fakes = []

const call = (cmd, args = {}) => callServer(server, cmd, args)

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
  home = await tempDir('zept-e2e-history-home-')
  server = await startServer(home)
  await call('upsert_custom_model_profile', {
    profile: { id: 'fake-local', name: 'Fake Local', description: null, providerId: 'ollama', modelId: 'fake-model', temperature: 0, maxTokens: 512 },
  })
  const project = await call('create_project', { name: 'Ledger', directoryPath: join(home, 'Ledger'), modelProfileId: 'fake-local' })
  projectId = project.id
  const other = await call('create_project', { name: 'Elsewhere', directoryPath: join(home, 'Elsewhere'), modelProfileId: 'fake-local' })
  otherProjectId = other.id
  ;({ browser, profile } = await launchBrowser())
})

after(async () => {
  await browser?.close()
  await stop(server?.child)
  for (const f of fakes) await f.stop()
  if (home) await rm(home, { recursive: true, force: true })
  if (profile) await rm(profile, { recursive: true, force: true })
})

/** Points the local provider at a fresh fake model with these answers. */
async function fakeModel(name, responses) {
  const fake = await startFakeServer(home, name, { responses })
  fakes.push(fake)
  await call('set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${fake.port}/v1` })
}

async function openStudio(language = 'en') {
  const page = await browser.newPage()
  page.on('pageerror', (e) => console.error('page error:', e))
  if (language !== 'en') await page.addInitScript((l) => localStorage.setItem('zept_language_preference', l), language)
  await page.goto(`${server.origin}/projects/${projectId}?token=${server.token}`)
  await prompt(page).waitFor()
  return page
}

const prompt = (page) => page.locator('.zept-composer textarea')
async function send(page, text) {
  await prompt(page).fill(text)
  await page.getByRole('button', { name: 'Run Task' }).click()
}
const lastAnswer = (page) => page.locator('.zept-message[data-role="assistant"]').last()
/** The answer of a run shown from its record, found by how it ended. */
const pastAnswer = (page, ending, text) =>
  page.locator('.zept-message[data-role="assistant"]', { has: page.locator(`.zept-run-end[data-ending="${ending}"]`, { hasText: text }) })

async function runOf(input, wanted) {
  return until(async () => {
    const run = (await call('list_runs')).find((r) => r.input === input)
    return run && wanted.includes(run.status) ? run : null
  }, `the run of "${input}" to be ${wanted.join(' or ')}`)
}

/** The user message right before `answer`. */
const taskBefore = (answer) => answer.locator('xpath=preceding-sibling::div[contains(@class, "zept-message")][1]')

test('a run whose program was killed during a permission wait is shown again, and Retry runs it', async () => {
  await fakeModel('permission', [
    streamedAnswer({
      texts: ['I will write the quarterly report.'],
      // A query of the scratch database waits for the user's word.
      calls: [{ id: 'call_q', name: 'accounting_sql_query', arguments: { query: 'SELECT 1' } }],
    }),
    streamedAnswer({ texts: ['Report written again.'] }),
  ])
  const page = await openStudio()
  await send(page, 'Write the quarterly report')
  await page.getByRole('dialog', { name: 'Permission required' }).waitFor()
  await runOf('Write the quarterly report', ['awaiting_permission'])

  // The serving process dies at once; the next start finds the run it left.
  const killed = new Promise((resolve) => server.child.once('exit', resolve))
  server.child.kill('SIGKILL')
  await killed
  await page.close()
  server = await startServer(home)

  const again = await openStudio()
  const answer = pastAnswer(again, 'interrupted', 'interrupted when the program stopped')
  await answer.waitFor()
  assert.equal((await taskBefore(answer).locator('.zept-user-text').textContent()).trim(), 'Write the quarterly report')
  // What the model had written is the answer so far; the call that waited is in its tray.
  await answer.locator('.markdown-message', { hasText: 'I will write the quarterly report.' }).waitFor()
  await answer.locator('.zept-tray').getByText('1 step').waitFor()
  await answer.getByRole('button', { name: 'Expand activity' }).click()
  await shot(again, 'chat-history-interrupted')
  await answer.locator('.zept-tray').getByText('Deterministic Calculation').first().waitFor()

  // Sent again, it asks again (the model's first answer comes from the response cache at
  // temperature 0); allowed, it ends.
  await answer.getByRole('button', { name: 'Retry Task' }).click()
  const dialog = again.getByRole('dialog', { name: 'Permission required' })
  // The dialog takes no click in its first moment; the test waits for it as a person would.
  await dialog.locator('[data-ready="true"]').waitFor()
  await dialog.getByRole('button', { name: 'Allow' }).click()
  await lastAnswer(again).locator('.markdown-message', { hasText: 'Report written again.' }).waitFor()
  // The interrupted run stays in its place above the run sent again.
  assert.equal(await again.locator('.zept-run-end[data-ending="interrupted"]').count(), 1)
  await again.close()
})

test('a run the model refused with 401 is shown again with its reason, and Retry runs it', async () => {
  await fakeModel('denied', [
    { status: 401, reason: 'Unauthorized', headers: ['Content-Type: application/json'], body: '{"error":{"message":"Incorrect API key provided"}}' },
  ])
  const page = await openStudio()
  await send(page, 'Sum the ledger')
  await page.locator('.zept-run-notice').waitFor()
  const run = await runOf('Sum the ledger', ['failed'])
  await page.close()

  // The local server is sent no key of the user's: its refusal reads as the server's, not as a
  // wrong "API key" (the words it answered with), and the run's error stays under the words.
  const again = await openStudio()
  const answer = pastAnswer(again, 'failed', 'failed: The local model server refused the request.')
  await answer.waitFor()
  assert.ok(run.error.includes('401 Unauthorized: the local model server refused the request'), run.error)
  assert.ok(!/api key/i.test(run.error), run.error)
  assert.ok((await answer.locator('.zept-run-end').textContent()).includes(run.error))
  assert.equal((await taskBefore(answer).locator('.zept-user-text').textContent()).trim(), 'Sum the ledger')
  await shot(again, 'chat-history-failed')

  // Edit puts the task back into the prompt; Retry sends it as it was typed.
  await answer.getByRole('button', { name: 'Edit Prompt' }).click()
  assert.equal(await prompt(again).inputValue(), 'Sum the ledger')
  await prompt(again).fill('')
  await fakeModel('recovered', [streamedAnswer({ texts: ['The ledger sums to 5.'] })])
  await answer.getByRole('button', { name: 'Retry Task' }).click()
  await lastAnswer(again).locator('.markdown-message', { hasText: 'The ledger sums to 5.' }).waitFor()
  const retried = (await call('list_runs')).filter((r) => r.input === 'Sum the ledger').map((r) => r.status)
  assert.deepEqual(retried.sort(), ['completed', 'failed'])
  await again.close()
})

test('a run stopped while its answer streamed keeps the text that had arrived', async () => {
  // The second piece never comes: the run is inside the stream when it is stopped.
  await fakeModel('stalled', [streamedAnswer({ texts: ['The total of the quarter is ', ['never sent', 600000]] })])
  const page = await openStudio()
  await send(page, 'Total the quarter')
  const live = lastAnswer(page)
  await live.getByRole('button', { name: 'Expand activity' }).click()
  await live.locator('.zept-thought').getByText('The total of the quarter is').waitFor()
  await page.locator('.zept-run-status').getByRole('button', { name: 'Stop' }).click()
  await page.getByText('Task was cancelled by user.').waitFor()
  const run = await runOf('Total the quarter', ['cancelled'])
  const stored = (await call('get_run_events', { runId: run.id })).filter((e) => e.eventType === 'stream_delta')
  assert.deepEqual(stored.map((e) => e.payload.content), ['The total of the quarter is '])
  await page.close()

  const again = await openStudio()
  const answer = pastAnswer(again, 'cancelled', 'cancelled')
  await answer.locator('.markdown-message', { hasText: 'The total of the quarter is' }).waitFor()
  assert.equal((await taskBefore(answer).locator('.zept-user-text').textContent()).trim(), 'Total the quarter')
  await shot(again, 'chat-history-cancelled')
  await fakeModel('totalled', [streamedAnswer({ texts: ['The total of the quarter is 42.'] })])
  await answer.getByRole('button', { name: 'Retry Task' }).click()
  await lastAnswer(again).locator('.markdown-message', { hasText: 'The total of the quarter is 42.' }).waitFor()
  await again.close()
})

test('the ends of past runs read in Vietnamese', async () => {
  const page = await openStudio('vi')
  await page.locator('.zept-run-end[data-ending="interrupted"]', { hasText: 'bị gián đoạn khi chương trình dừng' }).waitFor()
  await page.locator('.zept-run-end[data-ending="cancelled"]', { hasText: 'đã hủy' }).waitFor()
  await page.locator('.zept-run-end[data-ending="failed"]', { hasText: 'thất bại: ' }).first().waitFor()
  await shot(page, 'chat-history-vi')
  await page.close()
})

test('a text written and not sent is still in the prompt of its session when the studio is opened again', async () => {
  const page = await openStudio()
  await prompt(page).fill('Half a thought about the audit')
  await page.close()

  const again = await openStudio()
  await until(async () => (await prompt(again).inputValue()) === 'Half a thought about the audit', 'the draft')
  // Another session has a prompt of its own; coming back brings the draft back.
  await again.locator('[data-testid="session-menu"]').click()
  await again.getByRole('menuitem', { name: 'New Session' }).click()
  await until(async () => (await prompt(again).inputValue()) === '', 'an empty prompt in the new session')
  await prompt(again).fill('A note for the new session')
  await again.locator('[data-testid="session-menu"]').click()
  await again.getByRole('menuitem', { name: 'Session 1' }).click()
  await until(async () => (await prompt(again).inputValue()) === 'Half a thought about the audit', 'the first session’s draft')
  // Sent, it is no longer a draft.
  await fakeModel('audit', [streamedAnswer({ texts: ['Audit noted.'] })])
  await again.getByRole('button', { name: 'Run Task' }).click()
  await lastAnswer(again).locator('.markdown-message', { hasText: 'Audit noted.' }).waitFor()
  await again.close()
  const last = await openStudio()
  await last.locator('.zept-message[data-role="assistant"]', { hasText: 'Audit noted.' }).waitFor()
  assert.equal(await prompt(last).inputValue(), '')
  await last.close()
})

test('a run still going when its project is opened again is shown live and ends in place', async () => {
  await fakeModel('question', [
    streamedAnswer({
      texts: ['Before the report, '],
      calls: [
        {
          id: 'call_q',
          name: 'ask_user',
          arguments: { question: 'Which region?', options: [{ id: 'north', label: 'North' }, { id: 'south', label: 'South' }] },
        },
      ],
    }),
    streamedAnswer({ texts: ['Region noted.'] }),
  ])
  const page = await openStudio()
  await send(page, 'Report by region')
  await page.locator('.zept-question-text', { hasText: 'Which region?' }).waitFor()

  // To another project and back, inside the page.
  await page.locator('.zept-nav a[href="/projects"]').click()
  await page.locator(`[data-project-id="${otherProjectId}"]`).click()
  await page.getByRole('heading', { name: /Ready to work on Elsewhere/ }).waitFor()
  await page.locator('.zept-nav a[href="/projects"]').click()
  await page.locator(`[data-project-id="${projectId}"]`).click()
  await page.getByRole('heading', { name: /Ready to work on Ledger/ }).waitFor()

  // The run is followed: its question, Stop in place of Run Task, and its end when it comes.
  const card = page.locator('.zept-question-card')
  await card.locator('.zept-question-text', { hasText: 'Which region?' }).waitFor()
  await page.locator('.zept-composer').getByRole('button', { name: 'Stop' }).waitFor()
  assert.equal(await page.locator('.zept-composer').getByRole('button', { name: 'Run Task' }).count(), 0)
  await shot(page, 'chat-history-followed')
  await page.locator('.zept-question-card[data-ready="true"]').waitFor()
  await card.getByRole('radio', { name: /North/ }).check()
  await card.getByRole('button', { name: 'Confirm & Continue' }).click()
  await lastAnswer(page).locator('.markdown-message', { hasText: 'Region noted.' }).waitFor()
  await page.locator('.zept-composer').getByRole('button', { name: 'Run Task' }).waitFor()
  await runOf('Report by region', ['completed'])

  // A run inside its stream when the user leaves: back, it is followed, and its end, however it
  // comes, is shown.
  await fakeModel('streaming', [streamedAnswer({ texts: ['Counting the rows ', ['never sent', 600000]] })])
  await send(page, 'Count the rows')
  const going = await runOf('Count the rows', ['running'])
  await page.locator('.zept-nav a[href="/projects"]').click()
  await page.locator(`[data-project-id="${projectId}"]`).click()
  await page.getByRole('heading', { name: /Ready to work on Ledger/ }).waitFor()
  await page.locator('.zept-composer').getByRole('button', { name: 'Stop' }).waitFor()
  await lastAnswer(page).locator('.zept-tray').waitFor()
  await call('cancel_agent_run', { runId: going.id })
  await page.getByText('Task was cancelled by user.').waitFor()
  await page.locator('.zept-composer').getByRole('button', { name: 'Run Task' }).waitFor()
  await page.close()
})
