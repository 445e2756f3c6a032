// End-to-end tests of a new user's first steps, each in a fresh home: the offline demo and the
// studio that says no model is connected; a local model server saved and its model fetched, a
// project that starts on that model and runs a task with it; the stored address shown again
// after a restart; and Clear All, after which the composer does not move to a model without a
// key. The local server is a small Ollama-style server of the test's own (its tag listing and
// its streamed chat answers).
// Run as
//   ZEPT_BINARY=/path/to/zept node --test first_run.e2e.mjs
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { binary, callServer, launchBrowser, rm, startServer, stop, tempDir } from './harness.mjs'
import { shot, until } from './support.mjs'

let browser
let profile
const homes = []
const servers = []

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  ;({ browser, profile } = await launchBrowser())
})

after(async () => {
  await browser?.close()
  for (const s of servers) await stop(s.child)
  for (const dir of [...homes, profile]) if (dir) await rm(dir, { recursive: true, force: true })
})

// The bridge on a new home (or the given one); the first visit sets the page's cookie.
async function serve(home) {
  if (!home) {
    home = await tempDir('zept-e2e-first-')
    homes.push(home)
  }
  const server = await startServer(home)
  servers.push(server)
  const first = await browser.newPage()
  await first.goto(server.address)
  await first.close()
  return { home, server }
}

// A page at a route, with browser confirmations answered by `answers` in turn.
async function open(server, path, answers = []) {
  const page = await browser.newPage()
  page.__confirms = []
  page.on('dialog', async (dialog) => {
    page.__confirms.push(dialog.message())
    if (answers.length && answers.shift()) await dialog.accept()
    else await dialog.dismiss()
  })
  // A new tab has no token of its own: it is handed one in its address, as the printed one is.
  await page.goto(`${server.origin}${path}${path.includes('?') ? '&' : '?'}token=${server.token}`)
  await page.locator('.zept-nav').waitFor()
  return page
}

/**
 * An Ollama-style server: GET /api/tags lists one installed model, POST /v1/chat/completions
 * answers with one streamed text. Every request's method and path are kept in `seen`.
 */
async function startLocalModel(model, text) {
  const seen = []
  const chunk = (delta, finish = null) =>
    `data: ${JSON.stringify({ id: 'chatcmpl-local', object: 'chat.completion.chunk', created: 1, model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`
  const srv = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`)
    req.resume()
    if (req.method === 'GET' && req.url === '/api/tags') {
      res.setHeader('Content-Type', 'application/json')
      return res.end(JSON.stringify({ models: [{ name: model, model, modified_at: '2026-01-01T00:00:00Z', size: 1000, digest: 'sha256:0' }] }))
    }
    if (req.method === 'POST' && req.url === '/v1/chat/completions') {
      res.setHeader('Content-Type', 'text/event-stream')
      return res.end(
        chunk({ role: 'assistant', content: '' }) +
          chunk({ content: text }) +
          chunk({}, 'stop') +
          `data: ${JSON.stringify({ id: 'chatcmpl-local', object: 'chat.completion.chunk', created: 1, model, choices: [], usage: { prompt_tokens: 9, completion_tokens: 4, total_tokens: 13 } })}\n\n` +
          'data: [DONE]\n\n',
      )
    }
    res.statusCode = 404
    res.end('{}')
  })
  await new Promise((r) => srv.listen(0, '127.0.0.1', r))
  const close = () =>
    new Promise((r) => {
      srv.closeAllConnections()
      srv.close(r)
    })
  return { port: srv.address().port, seen, close }
}

// Creates a project through the wizard and waits for its studio; returns the wizard's chosen
// profile and the texts of its choices.
async function createProject(page, name) {
  await page.goto(page.url().replace(/\/[^/]*(\?.*)?$/, '/projects'))
  await page.getByRole('button', { name: 'New Project' }).first().click()
  const dialog = page.getByRole('dialog')
  await dialog.getByText('Create New Project').waitFor()
  const select = dialog.locator('#wizard-profile')
  await until(async () => (await select.locator('option').count()) > 0, 'the profiles')
  const field = dialog.getByPlaceholder('e.g. Q3 Financial Audit, Media Campaign Pitch...')
  await field.fill(name)
  const chosen = await select.inputValue()
  const options = await select.locator('option').allInnerTexts()
  await shot(page, `first-run-wizard-${name.replace(/\W+/g, '-').toLowerCase()}`)
  await field.press('Enter')
  await page.waitForURL(/\/projects\/[0-9a-f-]{36}$/)
  await page.getByTestId('model-picker').waitFor()
  return { chosen, options }
}

test('the offline demo: the wizard marks every profile and the studio says no model is connected', async () => {
  const { server } = await serve()
  const page = await open(server, '/onboarding')
  await page.getByRole('button', { name: 'Try without key (Offline Demo mode) →' }).click()
  await page.locator('[data-test="demo-note"]').waitFor()
  assert.equal(await callServer(server, 'get_default_model_profile'), 'mock')

  const { options } = await createProject(page, 'Demo Project')
  assert.ok(options.length > 0)
  for (const text of options) assert.match(text, /\(\w+, not connected\)/, text)
  const notice = page.getByTestId('no-model-notice')
  await notice.waitFor()
  assert.equal((await notice.innerText()).trim(), 'No AI model is connected, so no task will run until you add a provider in Settings.')
  await page.getByTestId('model-not-connected').waitFor()
  // The picker marks every offered profile; none of them is chosen on the user's behalf.
  await page.getByTestId('model-picker').click()
  const rows = page.locator('.zept-picker [role="option"]')
  await until(async () => (await rows.count()) > 0, 'the picker rows')
  for (const text of await rows.allInnerTexts()) assert.match(text, /not connected/, text)
  await shot(page, 'first-run-studio-no-model-picker')
  await page.keyboard.press('Escape')
  await page.locator('.zept-chat-banner').click()
  await page.locator('.zept-picker').waitFor({ state: 'detached' })
  await shot(page, 'first-run-studio-no-model')

  // The same text in Vietnamese, chosen in the sidebar.
  await page.getByRole('button', { name: 'VI', exact: true }).click()
  await page.getByTestId('no-model-notice').getByText('Chưa có mô hình AI nào được kết nối').waitFor()
  await page.getByTestId('model-not-connected').getByText('chưa kết nối').waitFor()
  await page.getByRole('button', { name: 'EN', exact: true }).click()
  await page.close()
})

test('a local server saved and its model fetched: the project starts on that model and a task runs', async (t) => {
  const local = await startLocalModel('local-model', 'Hello from the local model.')
  t.after(local.close)
  const { home, server } = await serve()
  const page = await open(server, '/settings')
  const card = page.locator('[data-provider="ollama"]')
  const address = `http://127.0.0.1:${local.port}/v1`
  const field = page.locator('#key-ollama')
  // A fresh home holds the local provider's built-in address.
  await until(async () => (await field.inputValue()) === 'http://localhost:11434/v1', 'the built-in address')
  await field.fill(address)
  await card.getByRole('button', { name: 'Save Endpoint' }).click()
  await card.getByText('✓ Local endpoint saved.').waitFor()
  await card.getByText('Connected').waitFor()
  await card.getByRole('button', { name: 'Fetch' }).click()
  await card.getByText('✓ Found 1 model from ollama.').waitFor()
  // The model the server has starts checked, and it becomes the default in place of a built-in
  // local profile that the server does not have.
  await card.getByRole('button', { name: /Models/ }).click()
  const found = card.locator('input[data-model="ollama-local_model"]')
  await until(() => found.isChecked(), 'the found model checked')
  await until(async () => (await callServer(server, 'get_default_model_profile')) === 'ollama-local_model', 'the default')
  await page.locator('[data-profile="ollama-local_model"]').getByText('Active Default').waitFor()
  await shot(page, 'first-run-settings-local')

  const { chosen, options } = await createProject(page, 'Local Project')
  assert.equal(chosen, 'ollama-local_model')
  assert.ok(options.some((o) => o.includes('(openai, not connected)')), options.join('\n'))
  assert.ok(options.some((o) => o.startsWith('local-model (Ollama Local) (ollama)')), options.join('\n'))
  assert.equal(await page.getByTestId('no-model-notice').count(), 0)
  assert.equal(await page.getByTestId('model-not-connected').count(), 0)
  assert.match(await page.getByTestId('model-picker').innerText(), /local-model \(Ollama Local\)/)

  const input = page.getByRole('textbox', { name: /Describe a task/ })
  await input.fill('Say hello.')
  await page.getByRole('button', { name: 'Run Task' }).click()
  await page.getByText('Hello from the local model.').first().waitFor()
  assert.ok(local.seen.includes('POST /v1/chat/completions'), local.seen.join(' '))
  await shot(page, 'first-run-studio-local')
  await page.close()

  // After a restart, with the server gone, Settings shows the stored address, not the default.
  await local.close()
  await stop(server.child)
  const again = await serve(home)
  const reopened = await open(again.server, '/settings')
  const stored = reopened.locator('#key-ollama')
  await until(async () => (await stored.inputValue()) === address, 'the stored address')
  await reopened.locator('[data-provider="ollama"]').getByText('Not set').waitFor()
  await shot(reopened, 'first-run-settings-after-restart')
  // Saving again keeps it.
  await reopened.locator('[data-provider="ollama"]').getByRole('button', { name: 'Save Endpoint' }).click()
  await reopened.getByText('✓ Local endpoint saved.').waitFor()
  const status = await callServer(again.server, 'provider_credential_status')
  assert.equal(status.find((s) => s.providerId === 'ollama').endpoint, address)
  await reopened.close()
})

test('Clear All asks first; afterwards the composer stays off profiles without a key', async (t) => {
  const local = await startLocalModel('local-model', 'unused')
  t.after(local.close)
  const { home, server } = await serve()
  await callServer(server, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${local.port}/v1` })
  await callServer(server, 'upsert_custom_model_profile', {
    profile: { id: 'ollama-e2e', providerId: 'ollama', modelId: 'local-model', name: 'Local e2e', description: null, temperature: 0.3, maxTokens: 2048 },
  })
  const project = await callServer(server, 'create_project', { name: 'Before Clear', directoryPath: `${home}/before-clear`, modelProfileId: 'ollama-e2e' })
  const page = await open(server, '/settings')
  await page.locator('[data-provider="ollama"]').getByText('Connected').waitFor()
  await page.locator('[data-profile="ollama-e2e"]').waitFor()
  const profilesBefore = await callServer(server, 'list_model_profiles')
  // Declined in the app's own dialog (Escape), nothing changes; accepted, the local profiles go.
  const asked = page.getByRole('dialog', { name: 'Clear All' })
  await page.getByRole('button', { name: 'Clear All' }).click()
  await asked.getByText('Clear all selected models across all providers? Their model profiles will be deleted.').waitFor()
  await page.keyboard.press('Escape')
  await asked.waitFor({ state: 'detached' })
  assert.deepEqual(await callServer(server, 'list_model_profiles'), profilesBefore)
  const synced = page.waitForResponse((r) => r.url().includes('sync_selected_model_profiles'))
  await page.getByRole('button', { name: 'Clear All' }).click()
  await asked.getByRole('button', { name: 'Clear All' }).click()
  await synced
  assert.deepEqual(page.__confirms, [], 'the web engine was never asked')
  await page.locator('[data-test="no-models"]').waitFor()
  const profiles = await callServer(server, 'list_model_profiles')
  assert.ok(!profiles.some((p) => p.providerId === 'ollama'), JSON.stringify(profiles))

  // The project's profile is gone: the picker keeps it, marked, and says why; it does not move
  // to one of the profiles left, none of which has a key.
  await page.goto(`${server.origin}/projects/${project.id}`)
  await page.getByTestId('no-model-notice').waitFor()
  await page.getByTestId('model-not-connected').waitFor()
  const label = await page.getByTestId('model-picker').innerText()
  assert.match(label, /ollama-e2e/)
  assert.ok(!profiles.some((p) => label.includes(p.name)), label)
  await shot(page, 'first-run-studio-after-clear')
  await page.close()
})
