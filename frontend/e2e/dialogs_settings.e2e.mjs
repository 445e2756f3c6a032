// End-to-end tests of the global dialogs and the Settings, Onboarding, Tools and Memory views
// against the real back end: `zept --serve` with a home folder of its own, a fake model server
// for a run that asks for permission, and an HTTPS update server with a certificate of its own.
// Run as
//   ZEPT_BINARY=/path/to/zept ZEPT_FAKE_MODEL_SERVER=/path/to/fake_model_server \
//     node --test dialogs_settings.e2e.mjs
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFile, stat, writeFile, mkdir } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { gzipSync } from 'node:zlib'
import {
  binary,
  callServer,
  fakeModelServer,
  launchBrowser,
  rm,
  startFakeServer,
  startServer,
  startUpdateServer,
  stop,
  streamedAnswer,
  tempDir,
  zeptCall as zeptCallIn,
} from './harness.mjs'
import { until } from './support.mjs'

// The desktop's save dialog, which a browser tab has not: its command is answered by the test.
const saveDialogCall = (url) => decodeURIComponent(url.pathname) === '/ipc/plugin:dialog|save'
const run = promisify(execFile)
const screens = process.env.ZEPT_SCREENSHOTS ?? join(dirname(binary ?? '.'), 'e2e-screens')

let home
let work
let profile
let server
let origin
let browser
let updates
let modelServer

// A command of the back end, from outside the page.
const call = (cmd, args = {}) => callServer(server, cmd, args)
// The same through the command line program, reading the database as another process would.
const zeptCall = (cmd, args = {}) => zeptCallIn(home, cmd, args)
const emit = (event, payload) => call('plugin:event|emit', { event, payload })
/** The address with the bridge's token added, as the printed address carries it. */
const withToken = (address) => `${address}${address.includes('?') ? '&' : '?'}token=${server.token}`

// One `filesystem_write` call, then text answers.
const startModelServer = (target) => {
  const toolCall = streamedAnswer({ calls: [{ id: 'call_w', name: 'filesystem_write', arguments: { path: target, content: 'written by the run' } }] })
  const text = streamedAnswer({ texts: ['Done.'] })
  return startFakeServer(work, 'model', { responses: [toolCall, text, text, text] })
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
  home = await tempDir('zept-e2e-home-')
  work = await tempDir('zept-e2e-work-')
  await mkdir(screens, { recursive: true })
  updates = await startUpdateServer(work)
  modelServer = await startModelServer(join(home, 'from-run.txt'))
  server = await startServer(home, updates.env)
  origin = server.origin
  ;({ browser, profile } = await launchBrowser())
  // The first visit, at the address with the token, sets the cookie of every later page.
  const first = await browser.newPage()
  await first.goto(server.address)
  await first.close()
})

// Each resource goes whatever became of the others; a child that a case ended already is no
// longer waited for.
after(async () => {
  await browser?.close()
  await stop(server?.child)
  await modelServer?.stop()
  await updates?.stop()
  for (const dir of [home, work, profile]) if (dir) await rm(dir, { recursive: true, force: true })
})

// A page at a route, with browser dialogs answered by `answers` (prompt text, or true/false).
async function open(path, answers = []) {
  const page = await browser.newPage()
  page.__answers = answers
  page.on('dialog', async (dialog) => {
    const answer = page.__answers.length ? page.__answers.shift() : undefined
    if (dialog.type() === 'alert') page.__alerts = [...(page.__alerts ?? []), dialog.message()]
    if (dialog.type() === 'prompt') page.__prompts = [...(page.__prompts ?? []), [dialog.message(), dialog.defaultValue()]]
    if (dialog.type() === 'confirm') page.__confirms = [...(page.__confirms ?? []), dialog.message()]
    if (answer === false || answer === undefined) await dialog.dismiss()
    else await dialog.accept(answer === true ? undefined : answer)
  })
  // A new tab has no token of its own yet: it takes it from its address, as the printed one.
  await page.goto(withToken(origin + path))
  await page.locator('.zept-nav').waitFor()
  return page
}
const shot = (page, name) => page.screenshot({ path: join(screens, name + '.png') })
// The global dialogs' chunk is in once the page has fetched it.
const dialogsLoaded = (page) =>
  until(() => page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('GlobalDialogs'))), 'the dialogs to load')

test('settings with no provider: four "Not set" and the warning of step 2', async () => {
  const page = await open('/settings')
  const badges = page.locator('[data-test="provider-status"]')
  await badges.nth(3).waitFor()
  await page.waitForResponse((r) => r.url().includes('get_default_model_profile')).catch(() => {})
  assert.deepEqual(await badges.allInnerTexts(), ['Not set', 'Not set', 'Not set', 'Not set'])
  await page.locator('[data-test="no-models"]').waitFor()
  assert.equal(await page.getByRole('button', { name: /Models/ }).count(), 0)
  await shot(page, 'settings')
  await page.close()
})

test('two permission requests queue; Escape and the backdrop leave the dialog open', async () => {
  const page = await open('/projects')
  await page.getByText('Go to', { exact: false }).count() // the frame is up
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  // The dialog subscribes once its chunk has loaded; re-send until the first request shows.
  await until(async () => {
    await emit('permission:request', { requestId: 'req-1', runId: 'run-a', tool: 'filesystem_write', args: { path: '/tmp/<b>x</b>' } })
    return (await dialog.count()) > 0
  }, 'the dialog to subscribe')
  await emit('permission:request', { requestId: 'req-2', runId: 'run-b', tool: 'shell_execute', args: 'ls -la' })
  await dialog.getByText('Request 1 of 2').waitFor()
  assert.match(await dialog.innerText(), /Run run-a wants to use tool filesystem_write\./)
  assert.equal(await dialog.locator('pre').innerText(), '{\n  "path": "/tmp/<b>x</b>"\n}')
  assert.equal(await dialog.locator('b').count(), 0, 'the payload is text, not markup')
  await page.keyboard.press('Escape')
  await page.mouse.click(10, 10)
  assert.equal(await dialog.count(), 1)
  await shot(page, 'permission-dialog')
  const sent = page.waitForRequest((r) => r.url().includes('confirm_permission'))
  // A request takes its answer once it has been on screen a moment.
  await dialog.locator('[data-ready="true"]').waitFor()
  await dialog.getByRole('button', { name: 'Allow' }).click()
  assert.deepEqual(JSON.parse((await sent).postData()), { requestId: 'req-1', allow: true })
  await dialog.getByText('Run run-b wants to use tool shell_execute.').waitFor()
  assert.equal(await dialog.locator('pre').innerText(), '"ls -la"')
  // A request takes its answer once it has been on screen a moment.
  await dialog.locator('[data-ready="true"]').waitFor()
  await dialog.getByRole('button', { name: 'Deny' }).click()
  await dialog.waitFor({ state: 'detached' })
  await page.close()
})

test('a real run asks for permission; Allow writes the file and the run completes', async () => {
  await call('set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${modelServer.port}/v1` })
  await call('upsert_custom_model_profile', {
    profile: { id: 'ollama-e2e', providerId: 'ollama', modelId: 'local-model', name: 'Local e2e', description: null, temperature: 0.3, maxTokens: 2048 },
  })
  await call('set_permission', { toolName: 'filesystem_write', level: 'write', decision: 'confirm' })
  const agents = await call('list_agents')
  const page = await open('/projects')
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  await page.waitForFunction(() => !!document.querySelector('.zept-nav'))
  await dialogsLoaded(page)
  // The command answers when the run ends, so it is left in flight while the dialog is answered.
  const started = call('start_agent_run', { request: { agentId: agents[0].id, input: 'Write the note', modelProfileId: 'ollama-e2e', agentMode: 'exec' } })
  let ended = null
  started.then((r) => (ended = r), (e) => (ended = e))
  await until(async () => {
    if ((await dialog.count()) > 0) return true
    if (ended) throw new Error('the run ended without asking: ' + JSON.stringify(ended))
    return false
  }, 'the permission request')
  await dialog.getByText('wants to use tool filesystem_write').waitFor()
  // A request takes its answer once it has been on screen a moment.
  await dialog.locator('[data-ready="true"]').waitFor()
  await dialog.getByRole('button', { name: 'Allow' }).click()
  await dialog.waitFor({ state: 'detached' })
  const record = await started
  const runs = (await zeptCall('list_runs')).find((r) => r.id === record.id)
  assert.equal(runs?.status, 'completed', JSON.stringify(record))
  assert.equal(await readFile(join(home, 'from-run.txt'), 'utf8'), 'written by the run')
  await page.close()
})

test('start-up check offers 0.4.0; progress and ready events drive the update dialog', async () => {
  updates.offer('0.4.0')
  const page = await open('/projects')
  const dialog = page.getByRole('dialog', { name: 'Software Update' })
  await dialog.waitFor()
  assert.equal(await dialog.locator('[data-test="current-version"]').innerText(), 'v0.3.3')
  assert.equal(await dialog.locator('[data-test="target-version"]').innerText(), 'v0.4.0')
  await dialog.getByText('Faster start-up.').waitFor()
  await shot(page, 'update-dialog')
  // The download itself fails (no package is served); the injected events show the progress.
  await page.route('**/ipc/download_and_install_update', () => {}) // held: the call stays in flight
  await dialog.getByRole('button', { name: 'Download & Install' }).click()
  await dialog.getByText('Downloading update…').first().waitFor()
  assert.equal(await dialog.locator('[data-test="downloaded"]').innerText(), '0 MB')
  await emit('app:update-progress', { downloadedBytes: 5242880, totalBytes: null, percent: null })
  await dialog.getByText('5.0 MB').waitFor()
  assert.equal(await dialog.locator('[data-test="total"]').count(), 0)
  await page.keyboard.press('Escape')
  await page.mouse.click(5, 5)
  assert.equal(await dialog.count(), 1, 'a download cannot be closed')
  await emit('app:update-ready', null)
  await dialog.getByText('Update Ready to Install').waitFor()
  assert.ok(await zeptCall('get_runtime_status'))
  const stored = await page.evaluate(() => localStorage.getItem('zept_last_update_check'))
  assert.ok(!isNaN(Date.parse(stored)))
  updates.offer('0.3.3')
  await page.close()
})

test('feedback is stored trimmed without contact; the copy ends with "Contact: N/A"', async () => {
  const page = await open('/projects')
  await page.getByRole('button', { name: /Feedback/ }).first().click()
  const dialog = page.getByRole('dialog', { name: 'Feedback & Support' })
  await dialog.getByRole('radio', { name: /Bug Report/ }).click()
  // Sent empty (Enter in the contact field sends the form): the app's own notice, closed with
  // Enter, and the field has the keyboard again.
  await dialog.getByLabel("Email or Handle (Optional — if you'd like follow-up):").press('Enter')
  const empty = page.getByRole('dialog', { name: 'Feedback & Support' }).filter({ hasText: 'Please enter your feedback message.' })
  await empty.locator('[data-test="ask-confirm"]:focus').waitFor()
  await shot(page, 'feedback-empty-notice')
  await page.keyboard.press('Enter')
  await empty.waitFor({ state: 'detached' })
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'zept-fb-contact')
  await dialog.getByLabel('Your Message / Idea / Bug details:').fill('  The export button hangs.  ')
  await shot(page, 'feedback-dialog')
  await dialog.getByRole('button', { name: 'Copy feedback text' }).click()
  await dialog.getByText('Copied!').waitFor()
  const copied = await page.evaluate(() => navigator.clipboard.readText())
  assert.ok(copied.startsWith('[ZEPT Feedback - Bug Report] (Rating: 5/5)\n\n'), copied)
  assert.ok(copied.endsWith('\n\nContact: N/A'), copied)
  await dialog.getByRole('button', { name: 'Send Feedback' }).click()
  await dialog.getByText('Thank You So Much! 🎉').waitFor()
  const rows = await zeptCall('list_feedback')
  const row = rows.find((r) => r.message === 'The export button hangs.')
  assert.ok(row, JSON.stringify(rows))
  assert.equal(row.category, 'bug')
  assert.ok(row.contact == null, JSON.stringify(row))
  await page.close()
})

test('the palette finds Settings from "sett" and Enter goes there; the guide shows the version', async () => {
  const page = await open('/projects')
  await dialogsLoaded(page)
  await page.keyboard.press('Control+k')
  const input = page.getByPlaceholder('Type a command, page, or project...')
  // Typed at once: the palette's input has the focus.
  await input.waitFor()
  await page.keyboard.type('sett')
  assert.equal(await input.inputValue(), 'sett')
  assert.deepEqual(await page.locator('[role="option"] .d-block:first-child').allInnerTexts(), ['Go to Settings'])
  await input.press('Enter')
  await page.waitForURL(`${origin}/settings`)
  await page.getByRole('button', { name: /User Guide|Help/ }).first().click()
  const guide = page.getByRole('dialog', { name: 'ZEPT User Guide & FAQ' })
  await guide.getByText('ZEPT Local Agent Platform — v0.3.3').waitFor()
  await shot(page, 'guide')
  await page.keyboard.press('Escape')
  await guide.waitFor({ state: 'detached' })
  await page.close()
})

test('the guide opens on Quick Start every time it opens', async () => {
  const page = await open('/projects')
  await dialogsLoaded(page)
  const guide = page.getByRole('dialog', { name: 'ZEPT User Guide & FAQ' })
  const selected = () => guide.locator('[role="tab"][aria-selected="true"]').innerText()
  const openGuide = async () => {
    await page.getByRole('button', { name: /User Guide|Help/ }).first().click()
    await guide.waitFor()
  }
  await openGuide()
  assert.equal((await selected()).trim(), 'Quick Start')
  await guide.getByRole('tab', { name: 'FAQ' }).click()
  await guide.getByText('Are my local documents or chats uploaded to external servers?').waitFor()
  await guide.getByRole('button', { name: 'Close Guide' }).click()
  await guide.waitFor({ state: 'detached' })
  // Another view in between: the guide is the frame's, not the view's.
  await page.getByRole('link', { name: /Settings/ }).first().click()
  await page.waitForURL(`${origin}/settings`)
  await openGuide()
  assert.equal((await selected()).trim(), 'Quick Start')
  await guide.getByRole('tab', { name: 'Privacy & Security' }).click()
  await guide.getByRole('button', { name: 'Close Guide' }).click()
  // And after the window was loaded again, as after a restart.
  await page.reload()
  await dialogsLoaded(page)
  await openGuide()
  assert.equal((await selected()).trim(), 'Quick Start')
  await shot(page, 'guide-quick-start')
  await page.close()
})

test('settings without providers, the model sync that keeps what is not shown, backup, restore and import', async () => {
  await call('delete_provider_credential', { providerId: 'ollama' })
  const page = await open('/settings')
  await page.getByText('Step 2 — Select Default Model').waitFor()
  await page.locator('[data-test="provider-status"]').nth(3).waitFor()

  // A cloud key (stored by the back end without checking it) connects Google.
  const before = await call('list_model_profiles')
  const ollamaBefore = before.filter((p) => p.providerId === 'ollama' || ['mock', 'fast', 'reasoning', 'coding', 'long-context'].includes(p.id))
  await page.locator('#key-google').fill('AIza-e2e-key')
  await page.getByRole('button', { name: 'Save Key' }).first().click()
  await page.getByText('✓ API key saved securely to OS keychain.').waitFor()
  const google = page.locator('[data-provider="google"]')
  await google.getByRole('button', { name: /Models/ }).click()
  const boxes = google.locator('input[type="checkbox"]')
  await boxes.first().waitFor()
  {
    const synced = page.waitForResponse((r) => r.url().includes('sync_selected_model_profiles'))
    await boxes.first().click()
    await synced
    const after = await call('list_model_profiles')
    for (const p of ollamaBefore) {
      assert.deepEqual(after.find((x) => x.id === p.id), p, `kept ${p.id}`)
    }
  }

  // Backup beside the database, then a deletion, then the restore brings it back.
  const status = await call('get_runtime_status')
  const conversation = await call('create_conversation', { agentId: (await call('list_agents'))[0].id, title: 'Kept by the backup' })
  await page.close()
  const today = new Date().toISOString().slice(0, 10)
  const expected = `${dirname(status.dbPath)}/zept_backup_${today}.sqlite`
  const adv = await open('/settings')
  await adv.getByRole('tab', { name: /Advanced/ }).click()
  // In the window the desktop's save dialog asks where the backup goes; its answer is played here.
  const saveAsked = []
  await adv.route(saveDialogCall, async (r) => {
    saveAsked.push(r.request().postDataJSON())
    await r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(expected) })
  })
  await adv.getByRole('button', { name: 'Backup DB' }).click()
  await adv.getByText('✓ Workspace database successfully backed up to: ' + expected).waitFor()
  assert.equal(saveAsked.length, 1)
  assert.equal(saveAsked[0].options.defaultPath, expected)
  assert.deepEqual(saveAsked[0].options.filters, [{ name: 'SQLite database', extensions: ['sqlite', 'db'] }])
  assert.ok((await stat(expected)).size > 0)
  await adv.unroute(saveDialogCall)
  {
    await call('delete_conversation', { conversationId: conversation.id })
    // A browser tab has no desktop chooser: the path is typed in the app's own dialog, and the
    // warning that follows says what goes and where the replaced data is kept.
    await adv.getByRole('button', { name: 'Restore DB' }).click()
    const asked = adv.getByRole('dialog', { name: 'Choose a backup to restore' })
    await asked.locator('[data-test="ask-input"]').fill(expected)
    await shot(adv, 'restore-path-asked')
    await asked.getByRole('button', { name: 'Restore' }).click()
    const warning = adv.getByRole('dialog', { name: 'Restore from this backup?' })
    const text = await warning.locator('[data-test="ask-message"]').innerText()
    assert.match(text, /Projects, sessions and runs made after that backup will be gone/)
    assert.match(text, /~\/\.zept\/backups\//)
    await shot(adv, 'restore-warning')
    await warning.getByRole('button', { name: 'Restore' }).click()
    const done = adv.locator('[data-test="maint-message"]')
    await done.getByText(`✓ Database restored from ${expected}; the views show its data now.`).waitFor()
    assert.doesNotMatch(await done.innerText(), /restart|refresh/i)
    const conversations = await call('list_conversations')
    assert.ok(conversations.some((c) => c.id === conversation.id), 'the deleted conversation is back')
    assert.equal(adv.__confirms, undefined, 'the web engine was never asked')
    assert.equal(adv.__prompts, undefined, 'the web engine was never asked')
  }

  // The same export chosen twice imports twice.
  const exportFile = join(work, 'conversations.json')
  const conv = (id, text) => ({
    id, title: 'Chat ' + id, create_time: 1700000000, current_node: 'n2',
    mapping: {
      n1: { id: 'n1', parent: null, children: ['n2'], message: { id: 'n1', author: { role: 'user' }, content: { content_type: 'text', parts: [text] }, create_time: 1700000000 } },
      n2: { id: 'n2', parent: 'n1', children: [], message: { id: 'n2', author: { role: 'assistant' }, content: { content_type: 'text', parts: ['Reply'] }, create_time: 1700000001 } },
    },
  })
  await writeFile(exportFile, JSON.stringify([conv('c1', 'Hello'), conv('c2', 'Again')]))
  for (let i = 0; i < 2; i++) {
    const done = adv.waitForResponse((r) => r.url().includes('import_chatgpt_conversations'))
    await adv.locator('[data-test="import-input"]').setInputFiles(exportFile)
    await done
    await adv.locator('[data-test="import-message"]').getByText('✓ Successfully imported 2 conversations from ChatGPT!').waitFor()
    assert.equal(await adv.locator('[data-test="import-input"]').inputValue(), '')
  }
  // The chooser offers JSON files, and a file that is no export is refused beside the import.
  assert.equal(await adv.locator('[data-test="import-input"]').getAttribute('accept'), '.json,application/json')
  const broken = join(work, 'broken.json')
  await writeFile(broken, '{ not json')
  await adv.locator('[data-test="import-input"]').setInputFiles(broken)
  const importCard = adv.locator('.card', { has: adv.locator('[data-test="import-input"]') })
  await importCard.locator('[data-test="import-error"]').waitFor()
  assert.equal(await adv.locator('[data-test="maint-error"]').count(), 0)
  await shot(adv, 'settings-advanced')
  await adv.close()

  // The imported conversations open from History: read, exported where the user chose, deleted;
  // and the palette finds them by their title.
  const history = await open('/history')
  const outside = history.locator('[data-test="outside-conversations"]')
  await outside.getByRole('option', { name: /Chat c1/ }).first().click()
  const reader = outside.locator('[data-test="conversation-reader"]')
  await reader.getByText('Hello').waitFor()
  await reader.getByText('Reply').waitFor()
  const exported = join(work, 'chat-c1.md')
  await history.route(saveDialogCall, (r) =>
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(exported) }),
  )
  await reader.getByRole('button', { name: 'Export as Markdown (.md)' }).click()
  await reader.locator('[data-test="conversation-notice"]').getByText(`✓ Session exported to ${exported}`).waitFor()
  assert.match(await readFile(exported, 'utf8'), /Hello/)
  await shot(history, 'history-conversations')
  await history.keyboard.press('Control+k')
  await history.locator('#zept-palette-input').fill('Chat c2')
  await history.getByRole('option', { name: /Chat c2/ }).first().waitFor()
  await history.keyboard.press('Escape')
  const outsideBefore = (await call('list_conversations')).filter((c) => !c.projectId).length
  await reader.getByRole('button', { name: 'Delete session' }).click()
  await history.getByRole('dialog').getByRole('button', { name: 'Delete' }).click()
  await until(async () => (await call('list_conversations')).filter((c) => !c.projectId).length === outsideBefore - 1, 'the deletion')
  await history.close()
})

// A chat-completions server that answers every request, the local server's model list included,
// with one plain (not streamed) reply.
const startProbeServer = () =>
  startFakeServer(work, 'probe', {
    responses: [
      {
        status: 200,
        headers: ['Content-Type: application/json'],
        body: {
          id: 'chatcmpl-probe', object: 'chat.completion', created: 1733000000, model: 'local-model',
          choices: [{ index: 0, message: { role: 'assistant', content: 'pong' }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 3, completion_tokens: 1, total_tokens: 4 },
        },
      },
    ],
  })

test('settings: Test shows the model\'s reply in green, and the failure in red once its server is gone', async () => {
  const probe = await startProbeServer()
  await call('set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${probe.port}/v1` })
  await call('upsert_custom_model_profile', {
    profile: { id: 'ollama-probe', providerId: 'ollama', modelId: 'local-model', name: 'Local probe', description: null, temperature: 0.5, maxTokens: 1024 },
  })
  const page = await open('/settings')
  const card = page.locator('[data-profile="ollama-probe"]')
  await card.getByRole('button', { name: 'Test' }).click()
  const reply = card.getByText('✓ Probe ok: "pong"', { exact: true })
  await reply.waitFor()
  assert.match(await reply.getAttribute('class'), /text-success/)
  await probe.stop()
  await card.getByRole('button', { name: 'Test' }).click()
  const failure = card.locator('.text-danger')
  await failure.waitFor()
  assert.ok(!(await failure.innerText()).startsWith('✓'), await failure.innerText())
  await page.close()
})

test('settings: Clear All deletes the profiles of connected providers only and stores no default', async () => {
  // The local server of the previous case is gone: its provider is not shown, so its profile stays.
  await call('set_provider_credential', { providerId: 'google', apiKey: 'AIza-e2e-key' })
  await call('upsert_custom_model_profile', {
    profile: { id: 'google-e2e', providerId: 'google', modelId: 'gemini-e2e', name: 'Gemini e2e', description: null, temperature: 0.7, maxTokens: 4096 },
  })
  await call('set_default_model_profile', { profileId: 'google-e2e' })
  const shown = new Set((await call('provider_credential_status')).filter((s) => s.configured).map((s) => s.providerId))
  const before = await call('list_model_profiles')
  const page = await open('/settings')
  await page.locator('[data-profile="google-e2e"]').getByText('Active Default').waitFor()
  const calls = []
  page.on('request', (r) => calls.push(new URL(r.url()).pathname))
  const synced = page.waitForResponse((r) => r.url().includes('sync_selected_model_profiles'))
  await page.getByRole('button', { name: 'Clear All' }).click()
  const asked = page.getByRole('dialog', { name: 'Clear All' })
  assert.equal(
    await asked.locator('[data-test="ask-message"]').innerText(),
    'Clear all selected models across all providers? Their model profiles will be deleted.',
  )
  await asked.getByRole('button', { name: 'Clear All' }).click()
  await synced
  await page.getByText('✓ Cleared all selected models. Select models under connected providers to enable.').waitFor()
  assert.equal(page.__confirms, undefined)
  await page.locator('[data-test="no-models"]').waitFor()
  const hidden = ['mock', 'fast', 'reasoning', 'coding', 'long-context']
  const kept = before.filter((p) => !shown.has(p.providerId) || hidden.includes(p.id))
  assert.ok(kept.some((p) => p.id === 'ollama-probe'))
  assert.deepEqual(await call('list_model_profiles'), kept)
  assert.ok(!calls.some((c) => c.includes('set_default_model_profile')), calls.join(' '))
  await page.close()
})

test('onboarding hides the skip without a provider; the demo path stores "mock" and says no model is connected', async () => {
  // The local provider counts as connected while its server answers: stop the fake one.
  await modelServer.stop()
  for (const id of ['google', 'openai', 'anthropic', 'ollama']) await call('delete_provider_credential', { providerId: id })
  const page = await open('/onboarding')
  await page.getByText('Step 1: Choose Your AI Provider').waitFor()
  assert.equal(await page.getByRole('button', { name: 'Skip this step' }).count(), 0)
  await shot(page, 'onboarding')
  await page.getByRole('button', { name: 'Try without key (Offline Demo mode) →' }).click()
  await page.getByText('Step 2: Enable Web Search (Optional)').waitFor()
  await page.locator('[data-test="demo-note"]').waitFor()
  assert.equal(await call('get_default_model_profile'), 'mock')
  assert.deepEqual((await call('provider_credential_status')).filter((s) => s.configured), [])
  await page.getByRole('button', { name: 'Skip & Continue' }).click()
  await page.getByText('Real-time Web Search & News').click()
  await page.waitForURL(/\/projects\?initialInput=/)
  await page.close()
})

test('onboarding: a saved key makes its provider\'s model the default, then step 2 follows and the skip shows', async () => {
  const page = await open('/onboarding')
  const field = page.getByPlaceholder('Paste API key here...')
  await field.press('Enter')
  await page.locator('[data-test="onboarding-error"]').getByText('Please enter an API Key to continue.').waitFor()
  await page.getByRole('radio', { name: /OpenAI \(ChatGPT\)/ }).click()
  await field.fill('  sk-e2e-onboarding  ')
  await page.getByRole('button', { name: 'Save & Continue' }).click()
  await page.getByText('✓ Successfully connected to OpenAI (ChatGPT)').waitFor()
  assert.equal(await call('get_default_model_profile'), 'openai-gpt_4o_mini')
  await page.getByText('Step 2: Enable Web Search (Optional)').waitFor()
  await page.getByText('✓ Successfully connected').waitFor({ state: 'detached' })
  assert.equal(await page.locator('[data-test="demo-note"]').count(), 0)
  assert.ok((await call('provider_credential_status')).find((s) => s.providerId === 'openai').configured)
  assert.ok((await readFile(join(home, '.zept', 'credentials.json'), 'utf8')).includes('"sk-e2e-onboarding"'), 'the key is stored trimmed')
  await page.getByRole('button', { name: '← Back' }).click()
  await page.getByRole('button', { name: 'Skip this step' }).waitFor()
  await call('delete_provider_credential', { providerId: 'openai' })
  await page.close()
})

test('tools: every tool in the policy table, stored levels, quoted arguments and a kept SSE token', async () => {
  const page = await open('/tools')
  const tools = await call('list_tools')
  await page.getByRole('tab', { name: /Security & Permissions/ }).click()
  const rows = page.locator('[data-test="permission-table"] tbody tr')
  await until(async () => (await rows.count()) === tools.length, 'the table')
  assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.dataset.tool)), tools.map((t) => t.name))
  await shot(page, 'tools')
  // The web search tool is registered only with a search key; without one the stored level of
  // the PDF writer (not what its name suggests) shows the same rule.
  const stored = (await call('list_permissions')).filter((p) => tools.some((t) => t.name === p.toolName))
  const other = tools.some((t) => t.name === 'web_search') ? 'web_search' : 'pdf_generate'
  const otherLevel = stored.find((p) => p.toolName === other).level
  for (const name of ['filesystem_write', other]) {
    await page.locator(`tr[data-tool="${name}"]`).getByRole('button', { name: 'Deny' }).click()
    await page.locator(`tr[data-tool="${name}"] .badge.text-bg-danger`).waitFor()
  }
  const perms = await zeptCall('list_permissions')
  assert.deepEqual(perms.find((p) => p.toolName === 'filesystem_write'), { toolName: 'filesystem_write', level: 'write', decision: 'deny' })
  assert.deepEqual(perms.find((p) => p.toolName === other), { toolName: other, level: otherLevel, decision: 'deny' })
  assert.notEqual(otherLevel, 'read')

  // A stdio server whose path has a space: the refused start still stores its two arguments.
  await page.getByRole('tab', { name: /MCP Servers/ }).click()
  await page.getByLabel('Server Name (Prefix)').fill('spaced')
  await page.getByLabel('Executable Command').fill('/nonexistent/zept-mcp')
  await page.getByLabel('Arguments (space separated)').fill('"/home/u/My Files" -y')
  await page.getByRole('button', { name: 'Save & Connect MCP Server' }).click()
  await page.locator('[data-server="spaced"]').waitFor()
  let servers = await call('list_configured_mcp_servers')
  assert.deepEqual(servers.find((s) => s.config.name === 'spaced').config.args, ['/home/u/My Files', '-y'])

  // An SSE server with a token: reloaded it shows the mask, and a toggle keeps the secret.
  await page.getByRole('button', { name: 'Remote Server (SSE / HTTP)' }).click()
  await page.getByLabel('Server Name (Prefix)').fill('remote')
  await page.getByLabel('SSE Endpoint URL').fill('http://127.0.0.1:9/sse')
  await page.getByLabel('Bearer Token (optional)').fill('s3cret-token')
  await page.getByRole('button', { name: 'Save & Connect MCP Server' }).click()
  await page.locator('[data-server="remote"]').waitFor()
  await page.reload()
  await page.getByRole('tab', { name: /MCP Servers/ }).click()
  const card = page.locator('[data-server="remote"]')
  assert.ok(!(await page.content()).includes('s3cret-token'))
  assert.equal(await page.getByLabel('Bearer Token (optional)').count(), 0) // the form is back on stdio
  servers = await call('list_configured_mcp_servers')
  assert.equal(servers.find((s) => s.config.name === 'remote').config.headers.Authorization, '\u2022'.repeat(8))
  // The database holds only the mask; the secret itself lives in the credential store.
  const { stdout: row } = await run('sqlite3', [(await call('get_runtime_status')).dbPath, "select headers from mcp_servers where name='remote'"])
  assert.ok(!row.includes('s3cret-token'), row)
  const storedHeaders = () => readFile(join(home, '.zept', 'credentials.json'), 'utf8')
  const secretBefore = await storedHeaders()
  assert.ok(secretBefore.includes('s3cret-token'))
  const toggled = page.waitForResponse((r) => r.url().includes('save_mcp_server'))
  await card.locator('[data-test="autostart"]').click()
  await toggled
  assert.equal(await storedHeaders(), secretBefore, 'the toggle kept the stored secret')
  await page.close()
})

test('tools: a server that cannot start and one that never answers keep their errors in the banner and the card', async () => {
  const page = await open('/tools')
  await page.getByRole('tab', { name: /MCP Servers/ }).click()
  const banner = page.locator('[data-test="tools-error"]')
  // Each save shows the back end's text in the banner, which the reload after it keeps.
  const save = async (name, command, args) => {
    await page.getByLabel('Server Name (Prefix)').fill(name)
    await page.getByLabel('Executable Command').fill(command)
    await page.getByLabel('Arguments (space separated)').fill(args)
    const reloaded = page.waitForResponse((r) => r.url().includes('list_configured_mcp_servers'))
    await page.getByRole('button', { name: 'Save & Connect MCP Server' }).click()
    await reloaded
  }
  const spawnError = "MCP spawn '/nonexistent/bin': No such file or directory"
  await save('missing', '/nonexistent/bin', '')
  await banner.getByText('Server saved, but connection failed: ' + spawnError).waitFor()
  const missing = page.locator('[data-server="missing"]')
  await missing.getByText('✕ Error').waitFor()
  await missing.getByText(spawnError, { exact: true }).waitFor()
  await shot(page, 'tools-mcp-spawn-error')

  // Connect and the Enabled box: the failure stays after the list is loaded again.
  for (const [act, text] of [
    [() => missing.getByRole('button', { name: 'Connect' }).click(), 'Failed to reconnect: ' + spawnError],
    [() => missing.locator('[data-test="enabled"]').click(), ''],
    [() => missing.locator('[data-test="enabled"]').click(), 'Failed to connect server: ' + spawnError],
  ]) {
    const reloaded = page.waitForResponse((r) => r.url().includes('list_configured_mcp_servers'))
    await act()
    await reloaded
    if (text) assert.equal(await banner.locator('span').innerText(), text)
    else assert.equal(await banner.count(), 0)
  }

  // A server that never answers its handshake: the banner and the card say it timed out, and
  // the card still does after a reload of the page.
  const fake = fileURLToPath(new URL('../../tests/support/mcp_fake.py', import.meta.url))
  await save('slow', 'python3', `${fake} ${join(work, 'mcp-slow.log')} silent`)
  await banner.getByText('Server saved, but connection failed: MCP handshake timed out').waitFor()
  await page.reload()
  await page.getByRole('tab', { name: /MCP Servers/ }).click()
  const slow = page.locator('[data-server="slow"]')
  await slow.getByText('MCP handshake timed out', { exact: true }).waitFor()
  assert.equal(await slow.locator('.badge.text-bg-danger').getAttribute('title'), 'MCP handshake timed out')
  await page.locator('[data-server="missing"]').getByText(spawnError, { exact: true }).waitFor()
  await shot(page, 'tools-mcp-timeout')
  for (const s of await call('list_configured_mcp_servers')) {
    if (['missing', 'slow'].includes(s.config.name)) await call('remove_mcp_server', { id: s.config.id })
  }
  await page.close()
})

test('tools: the catalog filters by category and text; an entry and every preset fill the form', async () => {
  const page = await open('/tools')
  const catalog = await call('list_marketplace_extensions')
  await page.getByRole('tab', { name: /Marketplace/ }).click()
  const cards = page.locator('[data-extension]')
  const shownIds = () => cards.evaluateAll((c) => c.map((x) => x.dataset.extension))
  await until(async () => (await cards.count()) === catalog.length, 'the catalog')
  const categories = [...new Set(catalog.map((x) => x.category))]
  assert.deepEqual(await page.locator('[data-test="categories"] button').allInnerTexts(), ['All', ...categories])
  const category = catalog.find((x) => catalog.filter((y) => y.category === x.category).length > 1).category
  const inCategory = catalog.filter((x) => x.category === category)
  await page.locator('[data-test="categories"]').getByRole('button', { name: category, exact: true }).click()
  assert.deepEqual(await shownIds(), inCategory.map((x) => x.id))
  // A tag that finds one entry of the category (in its name, description or tags), typed in
  // capitals with spaces around it.
  const finds = (q) => inCategory.filter((x) => [x.name, x.description, ...x.tags].some((t) => t.toLowerCase().includes(q)))
  const entry = inCategory.find((x) => x.transport === 'stdio' && x.tags.some((t) => finds(t).length === 1))
  const tag = entry.tags.find((t) => finds(t).length === 1)
  await page.getByPlaceholder('Search extensions...').fill(`  ${tag.toUpperCase()} `)
  await until(async () => JSON.stringify(await shownIds()) === JSON.stringify([entry.id]), `only ${entry.id}`)
  await cards.getByRole('button', { name: 'Configure & Connect' }).click()
  const name = page.getByLabel('Server Name (Prefix)')
  assert.equal(await name.inputValue(), entry.id)
  assert.equal(await page.getByLabel('Executable Command').inputValue(), entry.defaultCommand)
  assert.equal(await page.getByLabel('Arguments (space separated)').inputValue(), entry.defaultArgs.join(' '))

  const presets = [
    ['filesystem', 'stdio', 'npx', '-y @modelcontextprotocol/server-filesystem /tmp'],
    ['git', 'stdio', 'uvx', 'mcp-server-git --repository .'],
    ['memory', 'stdio', 'npx', '-y @modelcontextprotocol/server-memory'],
    ['sqlite-analytics', 'stdio', 'uvx', 'mcp-server-sqlite --db-path workings/.analytics.db'],
    ['remote-sse', 'sse', 'http://127.0.0.1:8000/sse'],
  ]
  for (const [preset, transport, first, args] of presets) {
    await page.getByRole('button', { name: `+ ${preset} (${transport})` }).click()
    assert.equal(await name.inputValue(), preset)
    if (transport === 'stdio') {
      assert.equal(await page.getByLabel('Executable Command').inputValue(), first)
      assert.equal(await page.getByLabel('Arguments (space separated)').inputValue(), args)
    } else {
      assert.equal(await page.getByLabel('SSE Endpoint URL').inputValue(), first)
    }
  }
  await page.close()
})

test('memory: comma tags store a list; Clear All reports the count', async () => {
  await call('clear_all_memories')
  const page = await open('/memory', [true])
  await page.getByRole('button', { name: 'New Memory' }).click()
  await page.getByLabel('Memory Key / Identifier').fill('deploy_rules')
  await page.getByLabel('Memory Content / Factual Notes').fill('Ship on Fridays never.')
  await page.getByLabel('Tags (comma-separated, optional)').fill('a, , b')
  await page.getByRole('button', { name: 'Store Memory' }).click()
  await page.getByText("Memory 'deploy_rules' saved successfully.").waitFor()
  const stored = (await call('list_memories')).find((m) => m.key === 'deploy_rules')
  assert.deepEqual(stored.value, { content: 'Ship on Fridays never.', tags: ['a', 'b'] })
  await page.locator('[data-test="memory-detail"]').getByText('#a').waitFor()
  await shot(page, 'memory')
  await page.getByRole('button', { name: 'Clear All' }).click()
  await page.getByRole('dialog', { name: 'Clear all memories' }).getByRole('button', { name: 'Clear All' }).click()
  await page.getByText('Successfully cleared 1 memories.').waitFor()
  assert.deepEqual(await call('list_memories'), [])
  await page.close()
})

test('memory: a search, an entry deleted while searching, and a number edited back unchanged', async () => {
  await call('clear_all_memories')
  const seed = [
    ['deploy_rules', { content: 'Deploy only on weekdays after review.', tags: ['devops'] }],
    ['deploy_window', 'Deploy between 9 and 11 after the review meeting.'],
    ['answer_number', 42],
  ]
  for (const [key, value] of seed) await call('upsert_memory', { request: { key, value } })
  const hits = await call('search_memories', { query: 'deploy review', limit: 10, minScore: 0.2 })
  assert.deepEqual(hits.map((h) => h.key).sort(), ['deploy_rules', 'deploy_window'], 'the fixture: two hits')
  const page = await open('/memory', [true])
  const rows = page.locator('[data-test="memory-row"]')
  await until(async () => (await rows.count()) === 3, 'three rows')
  await page.getByLabel('Search memory').fill('deploy review')
  await page.getByRole('button', { name: 'Search Semantic Vector' }).click()
  await page.getByText('Showing semantic search results for "deploy review" (2 matches found)').waitFor()
  assert.equal(await rows.count(), 2)
  assert.match(await rows.first().innerText(), /\d+% match/)
  const detail = page.locator('[data-test="memory-detail"]')
  assert.equal(await detail.locator('code').first().innerText(), hits[0].key)
  await detail.getByText('Similarity Score:').waitFor()

  // Deleting the selected hit repeats the search and selects the hit that is left.
  await detail.getByRole('button', { name: 'Delete' }).click()
  const asked = page.getByRole('dialog', { name: 'Delete memory' })
  await asked.getByText(`Are you sure you want to delete memory '${hits[0].key}'?`).waitFor()
  await asked.getByRole('button', { name: 'Delete' }).click()
  await page.getByText(`Memory '${hits[0].key}' deleted.`).waitFor()
  await page.getByText('(1 matches found)').waitFor()
  assert.equal(await detail.locator('code').first().innerText(), hits[1].key)
  assert.equal(page.__confirms, undefined)
  await page.getByRole('button', { name: 'Show All' }).click()
  await until(async () => (await rows.count()) === 2, 'two rows')

  // A number shows as its JSON text and is stored again as a number.
  await rows.filter({ hasText: 'answer_number' }).click()
  await detail.getByRole('button', { name: 'Edit' }).click()
  const editor = page.getByRole('dialog', { name: 'Edit Memory Entry' })
  assert.equal(await editor.getByLabel('Memory Content / Factual Notes').inputValue(), '42')
  assert.ok(await editor.getByLabel('Memory Key / Identifier').isDisabled())
  await editor.getByRole('button', { name: 'Save Changes' }).click()
  await page.getByText("Memory 'answer_number' saved successfully.").waitFor()
  assert.strictEqual((await call('list_memories')).find((m) => m.key === 'answer_number').value, 42)
  await page.close()
})

test('memory: the search finds a project\'s memories beside the global ones, with the score as the back end gives it', async () => {
  await call('clear_all_memories')
  const project = await call('create_project', { name: 'Memory Scope', directoryPath: join(work, 'Memory Scope') })
  // What a run of the project stores at its end, and a global note.
  const key = `project:${project.id}:interaction:assistant-agent:1b2c3d4e-0000-4000-8000-000000000001`
  const value = {
    agentId: 'assistant-agent',
    prompt: 'Summarise the harbour tariffs',
    projectId: project.id,
    response: 'The harbour tariffs rose by four percent.',
    timestamp: '2026-01-01T00:00:00Z',
  }
  await call('upsert_memory', { request: { key, value } })
  await call('upsert_memory', { request: { key: 'global_note', value: 'Unrelated global note about lunch.' } })
  const page = await open('/memory', [true])
  const rows = page.locator('[data-test="memory-row"]')
  await until(async () => (await rows.count()) === 2, 'both memories listed')
  // Listed as an interaction, named by its agent.
  const row = rows.filter({ hasText: key })
  assert.equal((await row.locator('strong').innerText()).trim(), 'Interaction (assistant-agent)')
  await row.getByText('Auto', { exact: true }).waitFor()
  // The memory's own text, searched with no minimum, finds it first.
  const query = `${key} ${JSON.stringify(value)}`
  await page.getByLabel('Search memory').fill(query)
  await page.getByLabel('Min Score:').fill('0')
  await page.getByRole('button', { name: 'Search Semantic Vector' }).click()
  await page.getByText('(2 matches found)').waitFor()
  const detail = page.locator('[data-test="memory-detail"]')
  assert.equal(await detail.locator('code').first().innerText(), key)
  assert.equal((await detail.locator('h2').innerText()).trim(), 'Interaction (assistant-agent)')
  const hits = await call('search_memories', { query, limit: 10, minScore: 0 })
  assert.equal(hits[0].key, key)
  assert.equal(hits[0].score, 1)
  const score = (await detail.getByText('Similarity Score:').innerText()).trim()
  assert.equal(score, 'Similarity Score: 1')
  await shot(page, 'memory-project-search')

  // A plain phrase of it finds it too, and not the unrelated note above the minimum.
  await page.getByLabel('Search memory').fill('harbour tariffs')
  await page.getByLabel('Min Score:').fill('0.45')
  await page.getByRole('button', { name: 'Search Semantic Vector' }).click()
  await page.getByText('(1 matches found)').waitFor()
  const found = await call('search_memories', { query: 'harbour tariffs', limit: 10, minScore: 0.45 })
  assert.deepEqual(found.map((h) => h.key), [key])
  assert.equal((await detail.getByText('Similarity Score:').innerText()).trim(), `Similarity Score: ${found[0].score}`)
  await page.close()
})

test('gzip budgets: first paint, each view, the dialogs', async () => {
  const page = await browser.newPage()
  const sizes = new Map()
  page.on('response', async (r) => {
    if (!r.url().includes('/assets/')) return
    try {
      sizes.set(new URL(r.url()).pathname, gzipSync(await r.body()).length)
    } catch {
      // A response without a body (a redirect) has no size.
    }
  })
  await page.goto(withToken(`${origin}/projects`))
  const html = await (await fetch(`${origin}/`, { headers: { 'X-Zept-Token': server.token } })).text()
  // The entry is what the page must load before it paints: its script and its style sheet. The
  // files it names for preloading belong to the first view and are measured with it.
  const entry = [...html.matchAll(/<(?:script[^>]*\ssrc|link rel="stylesheet"[^>]*\shref)="(\/assets\/[^"]+)"/g)].map((m) => m[1])
  for (const path of ['/settings', '/onboarding', '/tools', '/memory']) {
    await page.goto(origin + path)
    await page.locator('.zept-page-title, h1').first().waitFor()
  }
  await until(() => entry.every((p) => sizes.has(p)), 'every asset measured')
  // The page draws once the table of its language has come: that table is first paint too.
  const tables = [...sizes.keys()].filter((p) => /^\/assets\/(en|vi)-[\w-]+\.js$/.test(p))
  assert.equal(tables.length, 1, tables.join(' '))
  const firstPaint = [...entry, ...tables].reduce((n, p) => n + sizes.get(p), 0)
  assert.ok(firstPaint <= 120 * 1024, `first paint ${firstPaint} bytes`)
  const sizeOf = (prefix) => [...sizes].filter(([p]) => p.startsWith('/assets/' + prefix + '-')).reduce((n, [, s]) => n + s, 0)
  for (const view of ['SettingsView', 'OnboardingView', 'ToolsView', 'MemoryView']) {
    const size = sizeOf(view)
    assert.ok(size > 0 && size <= 40 * 1024, `${view} ${size} bytes`)
  }
  const dialogs = sizeOf('GlobalDialogs')
  assert.ok(dialogs > 0 && dialogs <= 30 * 1024, `dialogs ${dialogs} bytes`)
  await page.close()
})
