// End-to-end tests of the projects view and the project studio: the real front end in Chromium
// against `zept --serve` on a home folder of its own, projects made with `zept call`, runs answered
// by the fake model server through a profile of the local provider. Run as
//   ZEPT_BINARY=... ZEPT_FAKE_MODEL_SERVER=... node --test projects_studio.e2e.mjs
// Screenshots go to ZEPT_SCREENSHOTS (a folder) when it is set.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, mkdir, rename, rm, writeFile, readFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  binary,
  exists,
  fakeModelServer,
  installFolderHandler,
  launchBrowser,
  recordCalls,
  shot,
  sqlite,
  startBridge,
  startFakeModel,
  stop,
  until,
  zeptCall,
} from './support.mjs'

// The desktop's save dialog, which a browser tab has not: its command is answered by the test.
const saveDialogCall = (url) => decodeURIComponent(url.pathname) === '/ipc/plugin:dialog|save'
const answer = [
  '# Title',
  'The figures **match**.',
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned = 2">',
  '[x](javascript:alert(1))',
].join('\n')

let home
let bridge
let model
let browser
let profileDir
let openedFile
const projects = {}


// A page in English with the address's token cookie, its command calls recorded in order.
async function openPage(path = '/projects') {
  const page = await browser.newPage()
  const calls = recordCalls(page)
  await page.addInitScript(() => {
    localStorage.setItem('zept_language_preference', 'en')
    // What the page shows the desktop and hands to downloads, for the assertions below.
    window.__notifications = []
    const Real = window.Notification
    if (Real) {
      window.Notification = class extends Real {
        constructor(title, options) {
          super(title, options)
          window.__notifications.push({ title, body: options?.body })
        }
      }
      Object.defineProperty(window.Notification, 'permission', { get: () => Real.permission })
      window.Notification.requestPermission = (...a) => Real.requestPermission(...a)
    }
    window.__blobTypes = []
    const create = URL.createObjectURL
    URL.createObjectURL = (blob) => {
      window.__blobTypes.push(blob.type)
      return create(blob)
    }
  })
  // The first visit carries the token and leaves the cookie; the view is then opened by its path.
  await page.goto(bridge.address)
  await page.goto(`${bridge.origin}${path}`)
  return { page, calls }
}

async function makeProject(name, options = {}) {
  const dir = join(home, 'work', name.replace(/[^A-Za-z0-9]/g, '_'))
  await mkdir(dir, { recursive: true })
  return zeptCall(home, 'create_project', { name, directoryPath: dir, ...options })
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
  home = await mkdtemp(join(tmpdir(), 'zept-e2e-projects-'))
  openedFile = await installFolderHandler(home)
  model = await startFakeModel(home, answer)
  await zeptCall(home, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${model.port}/v1` })
  await zeptCall(home, 'upsert_custom_model_profile', {
    profile: { id: 'ollama-e2e', name: 'E2E Local', providerId: 'ollama', modelId: 'e2e-model' },
  })
  await zeptCall(home, 'set_default_model_profile', { profileId: 'ollama-e2e' })

  // Thirty projects over the template ids, the oldest first.
  const templates = [null, 'blank', 'document-analysis', 'mystery-template', 'invoice-reconciliation', 'executive-command-center', 'media-planning-pitch', 'pnl-analysis']
  for (let i = 1; i <= 28; i++) {
    const templateId = templates[i % templates.length]
    const p = await makeProject(`Listed ${String(i).padStart(2, '0')}`, templateId ? { templateId } : {})
    projects[p.name] = p
  }
  // The studio's projects: one with files in every zone, one without.
  const filesProject = await makeProject('Studio Files', { modelProfileId: 'ollama-e2e', agentId: 'assistant-agent' })
  const dir = filesProject.directoryPath
  for (const [zone, names] of Object.entries({ input: ['bank.csv', 'ledger.csv'], workings: ['a.md', 'b.md', 'c.md'], output: ['report.md'] })) {
    await mkdir(join(dir, zone), { recursive: true })
    for (const n of names) await writeFile(join(dir, zone, n), `${zone} ${n}\n`)
  }
  await zeptCall(home, 'sync_project_files', { projectId: filesProject.id })
  projects.files = filesProject
  projects.other = await makeProject('Studio Other', { modelProfileId: 'ollama-e2e' })

  bridge = await startBridge(home)
  ;({ browser, profile: profileDir } = await launchBrowser())
  await browser.grantPermissions(['notifications'], { origin: bridge.origin })
})

after(async () => {
  await browser?.close()
  await stop(bridge?.child)
  await stop(model?.child)
  if (home) await rm(home, { recursive: true, force: true })
  if (profileDir) await rm(profileDir, { recursive: true, force: true })
})

const showing = (page) => page.getByTestId('showing-count')
const cardNames = (page) => page.locator('.zept-project-card .zept-project-name').allTextContents()

test('thirty projects show 24 to a page, and the filter and search follow the address without history entries', async () => {
  const { page } = await openPage()
  await page.getByText('Showing 1–24 of 30 projects').waitFor()
  assert.equal(await page.locator('.zept-project-card').count(), 24)
  await shot(page, 'projects-grid')
  await page.getByRole('button', { name: '2', exact: true }).click()
  await page.getByText('Showing 25–30 of 30 projects').waitFor()
  assert.equal(await page.locator('.zept-project-card').count(), 6)

  const depth = await page.evaluate(() => history.length)
  const address = (page) => new URL(page.url())
  await page.locator('[data-filter="general"]').click()
  await until(() => address(page).search === '?filter=general', 'the filter in the address')
  const general = Object.values(projects)
    .filter((p) => [null, 'blank', 'document-analysis', 'mystery-template'].includes(p.templateId))
    .map((p) => p.name)
    .sort()
  await page.getByText(`Showing 1–${general.length} of ${general.length} projects`).waitFor()
  assert.deepEqual((await cardNames(page)).sort(), general)

  await page.getByPlaceholder('Search projects…').fill('Listed 0')
  await until(() => address(page).searchParams.get('q') === 'Listed 0' && address(page).searchParams.get('filter') === 'general', 'the search in the address')
  await page.getByText('Showing 1–', { exact: false }).waitFor()
  await page.getByRole('button', { name: 'Clear search' }).click()
  await until(() => address(page).search === '?filter=general', 'the cleared search')
  assert.equal(await page.evaluate(() => history.length), depth)

  // A reload starts from the address.
  await page.goto(`${bridge.origin}/projects?q=Listed%2007`)
  await page.getByText('Showing 1–1 of 1 projects').waitFor()
  await page.close()
})

test('the list mode is stored at once, and the folder button opens the folder without opening the project', async () => {
  const { page } = await openPage()
  await page.getByRole('button', { name: 'List', exact: true }).click()
  assert.equal(await page.evaluate(() => localStorage.getItem('zept_projects_view_mode')), 'list')
  await page.locator('table.zept-project-table').waitFor()
  assert.deepEqual(await page.locator('table.zept-project-table th').allTextContents(), [
    'Project Name',
    'Domain / Type',
    'Created',
    'Updated',
    'Actions',
  ])
  await shot(page, 'projects-table')
  await page.reload()
  await page.locator('table.zept-project-table').waitFor()
  await page.getByRole('button', { name: 'Grid', exact: true }).click()

  const target = projects['Listed 03']
  await page.getByPlaceholder('Search projects…').fill('Listed 03')
  await page.getByTitle(`Open directory: ${target.directoryPath}`).click()
  const opened = await until(async () => (await readFile(openedFile, 'utf8').catch(() => '')).trim(), 'the folder handler')
  // The handler receives the folder as a path or as a file address.
  assert.equal(opened.startsWith('/') ? opened : decodeURIComponent(new URL(opened).pathname), target.directoryPath)
  assert.equal(new URL(page.url()).pathname, '/projects')
  await page.close()
})

test('the wizard names the folder from the name and keeps a typed name when the template changes', async () => {
  const { page } = await openPage()
  await page.getByRole('button', { name: 'New Project' }).click()
  const dialog = page.getByRole('dialog')
  await dialog.getByText('Create New Project').waitFor()
  const today = await page.evaluate(() => {
    const d = new Date()
    return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`
  })
  const name = dialog.getByPlaceholder('e.g. Q3 Financial Audit, Media Campaign Pitch...')
  const path = dialog.getByTestId('storage-path')
  for (const [typed, end] of [
    ['Q3 Financial Audit', `/${today}-q3FinancialAudit`],
    ['Báo cáo đầu tư', `/${today}-baoCaoDauTu`],
    ['20240101_Old Project', '/20240101-oldProject'],
    ['!!!', `/${today}-untitledProject`],
  ]) {
    await name.fill(typed)
    const shown = await path.textContent()
    assert.ok(shown.endsWith(end), `${typed}: ${shown}`)
    assert.ok(shown.startsWith(join(home, 'ZEPT', 'Projects') + '/'), shown)
  }
  await name.fill('Q3 Financial Audit')
  await dialog.locator('[data-template="invoice-reconciliation"]').click()
  assert.equal(await name.inputValue(), 'Q3 Financial Audit')
  assert.equal(await dialog.getByRole('button', { name: 'Plan', exact: true }).getAttribute('aria-pressed'), 'true')
  await dialog.getByRole('button', { name: 'Advanced Security & Sandbox Permissions' }).click()
  assert.equal(await dialog.locator('[data-switch="internet"]').isChecked(), false)
  assert.equal(await dialog.locator('[data-switch="mcp"]').isChecked(), true)
  assert.equal(await dialog.locator('[data-switch="shell"]').isChecked(), false)
  await shot(page, 'wizard')

  await name.press('Enter')
  await page.waitForURL(/\/projects\/[0-9a-f-]{36}$/)
  const id = new URL(page.url()).pathname.split('/').pop()
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), `zept_project_mode_${id}`), 'plan')
  const detail = await zeptCall(home, 'get_project_detail', { projectId: id })
  assert.equal(detail.project.name, 'Q3 Financial Audit')
  assert.equal(detail.project.agentId, 'accounting-agent')
  assert.equal(detail.project.templateId, 'invoice-reconciliation')
  assert.equal(detail.project.allowInternet, false)
  assert.ok(await exists(join(detail.project.directoryPath, 'workings')))
  await page.getByRole('button', { name: 'Plan', exact: true }).waitFor()
  assert.equal(await page.getByRole('button', { name: 'Plan', exact: true }).getAttribute('aria-pressed'), 'true')
  await page.close()
})

test('the home folder as custom folder is refused at the top of the wizard and nothing is made', async () => {
  const { page } = await openPage()
  // The desktop's folder chooser is the shell's; here it answers first "cancel", then the home.
  const answers = [null, home]
  await page.route('**/ipc/plugin%3Adialog%7Copen', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers.shift() ?? null) }),
  )
  await page.getByRole('button', { name: 'New Project' }).click()
  const dialog = page.getByRole('dialog')
  await dialog.getByPlaceholder('e.g. Q3 Financial Audit, Media Campaign Pitch...').fill('Home Grab')
  const before = await dialog.getByTestId('storage-path').textContent()
  await dialog.getByRole('button', { name: 'Custom…' }).click()
  await dialog.getByRole('button', { name: 'Custom…' }).waitFor()
  assert.equal(await dialog.getByTestId('storage-path').textContent(), before)
  await dialog.getByRole('button', { name: 'Custom…' }).click()
  await dialog.getByRole('button', { name: 'Change' }).waitFor()
  assert.equal(await dialog.getByTestId('storage-path').textContent(), home)
  await dialog.getByRole('button', { name: 'Create Project' }).click()
  await dialog.getByRole('alert').getByText('validation error: Invalid project directory: refusing a system or home folder').waitFor()
  assert.equal(await dialog.getByPlaceholder('e.g. Q3 Financial Audit, Media Campaign Pitch...').inputValue(), 'Home Grab')
  for (const zone of ['input', 'workings', 'output']) assert.equal(await exists(join(home, zone)), false, zone)
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  await page.close()
})

test('the studio creates the first session, completes mentions and sends the context of the mode', async () => {
  const p = projects.files
  const { page, calls } = await openPage(`/projects/${p.id}`)
  await page.getByTestId('session-menu').getByText('Session 1').waitFor()
  const box = page.getByPlaceholder('Describe a task for the agent… (type @ to mention a file)')
  await box.click()
  await box.pressSequentially('see @rep')
  const menu = page.getByRole('listbox', { name: 'Mention File' })
  await menu.getByText('report.md').waitFor()
  await box.press('Enter')
  await menu.waitFor({ state: 'detached' })
  assert.equal(await box.inputValue(), 'see @report.md ')
  assert.equal(calls.filter((c) => c.cmd === 'start_agent_run').length, 0)

  await page.getByRole('button', { name: 'Ask', exact: true }).click()
  await box.fill('Check the ledgers')
  await box.press('Enter')
  const reply = page.locator('.zept-message.from-assistant .markdown-message')
  await reply.getByRole('heading', { name: 'Title' }).waitFor()
  const ask = calls.find((c) => c.cmd === 'start_agent_run').args.request
  assert.deepEqual(ask.contextPaths, [`${p.directoryPath}/input/bank.csv`, `${p.directoryPath}/input/ledger.csv`])
  assert.equal(ask.agentMode, 'ask')
  assert.equal(ask.modelProfileId, 'ollama-e2e')
  assert.equal(ask.systemPromptOverride.split('\n')[0], 'Project Context: "Studio Files"')
  assert.ok(ask.conversationId)

  // The answer's tags and script address stay text.
  assert.equal(await reply.locator('h2.chat-heading-1').textContent(), 'Title')
  assert.equal(await reply.locator('script, img, a').count(), 0)
  assert.match(await reply.textContent(), /<script>window.__pwned = 1<\/script>/)
  assert.equal(await page.evaluate(() => window.__pwned), undefined)
  // A run that no question or permission moved to "running" goes from "pending" straight to
  // "completed", and the notification is only for a run seen running.
  assert.deepEqual(await page.evaluate(() => window.__notifications ?? []), [])

  await page.getByRole('button', { name: 'Plan', exact: true }).click()
  await box.fill('Draft the plan')
  await page.getByRole('button', { name: 'Run Task' }).click()
  await until(() => calls.filter((c) => c.cmd === 'start_agent_run').length === 2, 'the second run')
  const plan = calls.filter((c) => c.cmd === 'start_agent_run')[1].args.request
  assert.deepEqual(plan.contextPaths, [
    `${p.directoryPath}/input/bank.csv`,
    `${p.directoryPath}/input/ledger.csv`,
    `${p.directoryPath}/workings/a.md`,
    `${p.directoryPath}/workings/b.md`,
    `${p.directoryPath}/workings/c.md`,
  ])
  await page.locator('.zept-message.from-assistant').nth(1).waitFor()
  assert.equal(await page.evaluate((id) => localStorage.getItem(`zept_project_mode_${id}`), p.id), 'plan')
  // The header's meter counts the documents that a run attaches in each mode.
  const readings = calls.filter((c) => c.cmd === 'get_context_breakdown').map((c) => JSON.stringify(c.args.contextPaths))
  assert.ok(readings.includes(JSON.stringify(ask.contextPaths)), readings.join('\n'))
  await until(() => calls.filter((c) => c.cmd === 'get_context_breakdown').at(-1)?.args.contextPaths?.length === plan.contextPaths.length, 'the meter in Plan mode')
  assert.deepEqual(calls.filter((c) => c.cmd === 'get_context_breakdown').at(-1).args.contextPaths, plan.contextPaths)
  await shot(page, 'studio-wide')

  // The save dialog is asked where the export goes, proposing the project's and the session's
  // names; the file is written there and the toolbar names it.
  const exported = join(home, 'chosen-export.md')
  const asked = []
  await page.route(saveDialogCall, async (r) => {
    asked.push(r.request().postDataJSON().options)
    await r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(exported) })
  })
  await page.getByRole('button', { name: 'Export' }).click()
  await page.getByRole('menuitem', { name: 'Export as Markdown (.md)' }).click()
  await page.getByTestId('export-notice').getByText(`✓ Session exported to ${exported}`).waitFor()
  assert.equal(asked[0].defaultPath, `${p.name} - Session 1.md`)
  assert.deepEqual(asked[0].filters, [{ name: 'Markdown', extensions: ['md'] }])
  assert.match(await readFile(exported, 'utf8'), /Check the ledgers/)
  await shot(page, 'studio-export-notice')
  await page.close()
})

test('the composer keys, the model picker and the session menu', async () => {
  const p = projects.files
  const { page, calls } = await openPage(`/projects/${p.id}`)
  await page.getByTestId('session-menu').getByText('Session 1').waitFor()
  const box = page.getByPlaceholder('Describe a task for the agent… (type @ to mention a file)')
  await box.click()
  await box.pressSequentially('@')
  const menu = page.getByRole('listbox', { name: 'Mention File' })
  await menu.getByText('6 files').waitFor()
  const highlighted = () => menu.locator('[aria-selected="true"]').textContent()
  assert.match(await highlighted(), /bank\.csv/)
  await box.press('ArrowUp')
  assert.match(await highlighted(), /report\.md/)
  await box.press('ArrowDown')
  assert.match(await highlighted(), /bank\.csv/)
  await box.press('Escape')
  await menu.waitFor({ state: 'detached' })
  await box.press('Shift+Enter')
  assert.equal(await box.inputValue(), '@\n')
  await box.fill('   ')
  await box.press('Enter')
  assert.equal(await page.getByRole('button', { name: 'Run Task' }).isDisabled(), true)

  // Drops: a file of the explorer becomes a mention, files of the desktop are named.
  const drop = async (fill) => {
    const data = await page.evaluateHandle(fill)
    await page.locator('.zept-chat').dispatchEvent('dragover', { dataTransfer: data })
    await page.getByText('Drop files here to attach as Context').waitFor()
    await page.locator('.zept-chat').dispatchEvent('drop', { dataTransfer: data })
  }
  await box.fill('')
  await drop(() => {
    const d = new DataTransfer()
    d.setData('application/json', JSON.stringify({ type: 'zept-file-node', relativePath: 'input/bank.csv', isDirectory: false, zone: 'input', name: 'bank.csv' }))
    d.setData('text/plain', '@input/bank.csv')
    return d
  })
  assert.equal(await box.inputValue(), 'Please analyze file @input/bank.csv')
  await drop(() => {
    const d = new DataTransfer()
    d.items.add(new File(['%PDF'], 'scan.pdf'))
    d.items.add(new File(['a'], 'notes.txt'))
    return d
  })
  assert.equal(await box.inputValue(), 'Please analyze file @input/bank.csv\n[Attached: scan.pdf, notes.txt]')
  assert.equal(await page.getByText('Drop files here to attach as Context').count(), 0)
  await box.fill('')

  await page.getByTestId('model-picker').click()
  const picker = page.getByRole('listbox').filter({ hasText: 'Enabled Models (Settings)' })
  await picker.getByRole('option', { name: /E2E Local/ }).waitFor()
  assert.equal(await picker.getByRole('option', { name: /Mock|Fast Model/ }).count(), 0)
  await page.locator('.zept-chat-banner').click()
  await picker.waitFor({ state: 'detached' })

  // A blank new name cannot be given; a new session is numbered after the others.
  await page.getByRole('button', { name: 'Rename current session' }).click()
  const rename = page.getByRole('dialog', { name: 'Rename session' })
  await rename.locator('[data-test="ask-input"]').fill('   ')
  assert.equal(await rename.getByRole('button', { name: 'Rename' }).isDisabled(), true)
  await rename.getByRole('button', { name: 'Cancel' }).click()
  await rename.waitFor({ state: 'detached' })
  await page.getByTestId('session-menu').click()
  await page.getByRole('menuitem', { name: 'New Session' }).click()
  await page.getByTestId('session-menu').getByText('Session 2').waitFor()
  assert.equal(calls.filter((c) => c.cmd === 'rename_conversation').length, 0)
  assert.equal(await page.locator('.zept-message').count(), 0)
  await page.getByTestId('session-menu').click()
  await page.locator('.zept-menu-row', { hasText: 'Session 2' }).getByRole('button', { name: 'Delete session' }).click()
  const remove = page.getByRole('dialog', { name: 'Delete “Session 2”' })
  await remove.getByText('Delete session history?').waitFor()
  await remove.getByRole('button', { name: 'Delete' }).click()
  await page.getByTestId('session-menu').getByText('Session 1').waitFor()
  assert.equal((await zeptCall(home, 'list_project_conversations', { projectId: p.id })).length, 1)
  await page.close()
})

test('the clean-up dialog with "Clear chat messages" off keeps the messages', async () => {
  const p = projects.files
  const { page, calls } = await openPage(`/projects/${p.id}`)
  await page.locator('.zept-message.from-assistant').first().waitFor()
  const count = await page.locator('.zept-message').count()
  await page.getByRole('button', { name: 'Clean Up & Reset' }).click()
  const dialog = page.getByRole('dialog')
  await dialog.getByTestId('memory-count').waitFor()
  await dialog.locator('[data-option="messages"]').uncheck()
  await dialog.locator('[data-option="memory"]').uncheck()
  assert.equal(await dialog.getByRole('button', { name: 'Clean Up & Reset' }).isDisabled(), true)
  await dialog.locator('[data-option="memory"]').check()
  await dialog.getByRole('button', { name: 'Clean Up & Reset' }).click()
  await dialog.waitFor({ state: 'detached' })
  const reset = calls.find((c) => c.cmd === 'reset_session')
  assert.deepEqual(reset.args, { conversationId: reset.args.conversationId, projectId: p.id, clearMemory: true, clearMessages: false })
  assert.equal(await page.locator('.zept-message').count(), count)
  await page.reload()
  await page.locator('.zept-message.from-assistant').first().waitFor()
  assert.equal(await page.locator('.zept-message').count(), count)
  await page.close()
})

test('file events of another project change nothing, and switching projects stops the first watcher first', async () => {
  const p = projects.files
  const { page, calls } = await openPage(`/projects/${p.id}`)
  // The explorer's rows carry their relative path.
  const fileRow = (path) => page.locator(`.zept-tree-row[data-path="${path}"]`)
  await fileRow('input/bank.csv').waitFor()
  const emit = (payload) =>
    page.evaluate(
      (body) =>
        fetch('/ipc/plugin%3Aevent%7Cemit', {
          method: 'POST',
          headers: { 'X-Zept-Token': sessionStorage.getItem('zept_token') },
          body: JSON.stringify(body),
        }).then((r) => r.status),
      { event: 'project:files-updated', payload },
    )
  const file = (relativePath) => ({ id: relativePath, projectId: p.id, relativePath, zone: 'input', name: relativePath })
  assert.equal(await emit({ projectId: projects.other.id, files: [file('input/foreign.csv')] }), 200)
  assert.equal(await emit({ projectId: p.id, files: [file('input/own.csv')] }), 200)
  await fileRow('input/own.csv').waitFor()
  assert.equal(await fileRow('input/foreign.csv').count(), 0)

  calls.length = 0
  await page.evaluate((id) => {
    history.pushState({}, '', `/projects/${id}`)
    dispatchEvent(new PopStateEvent('popstate'))
  }, projects.other.id)
  await page.locator('h1.zept-studio-name', { hasText: 'Studio Other' }).waitFor()
  const order = calls.map((c) => `${c.cmd} ${c.args?.projectId ?? ''}`)
  const stopped = order.indexOf(`stop_project_watcher ${p.id}`)
  const loaded = order.indexOf(`get_project_detail ${projects.other.id}`)
  assert.ok(stopped !== -1 && loaded !== -1 && stopped < loaded, order.join('\n'))
  assert.ok(order.includes(`start_project_watcher ${projects.other.id}`), order.join('\n'))
  await page.close()
})

test('a project whose folder goes says so, runs nothing, follows the folder back and is located anew', async () => {
  const p = await makeProject('Studio Moved', { modelProfileId: 'ollama-e2e', agentId: 'assistant-agent' })
  const dir = p.directoryPath
  await mkdir(join(dir, 'input'), { recursive: true })
  await writeFile(join(dir, 'input', 'kept.csv'), 'a\n')
  const { page, calls } = await openPage(`/projects/${p.id}`)
  const fileRow = (path) => page.locator(`.zept-tree-row[data-path="${path}"]`)
  const notice = page.locator('.zept-folder-missing')
  await fileRow('input/kept.csv').waitFor()
  assert.equal(await notice.count(), 0)

  await rename(dir, `${dir}-aside`)
  await notice.waitFor()
  assert.equal(
    (await notice.locator('span').first().textContent()).trim(),
    `The project's folder is missing: ${dir}. It was moved, renamed or deleted, so its files cannot be shown and no task can run until it is found.`,
  )
  await shot(page, 'studio-folder-missing')
  // A task sent meanwhile is refused, and no folder is made at the old place.
  const box = page.getByPlaceholder('Describe a task for the agent… (type @ to mention a file)')
  await box.fill('write the report')
  await box.press('Enter')
  await page.locator('.zept-run-notice', { hasText: `not found: project folder ${dir}` }).waitFor()
  assert.equal(await exists(dir), false)

  // Back at its place, it is followed again without opening the studio anew.
  await rename(`${dir}-aside`, dir)
  await notice.waitFor({ state: 'detached' })
  await writeFile(join(dir, 'input', 'after.csv'), 'b\n')
  await fileRow('input/after.csv').waitFor()

  // Moved for good: located through the folder chooser, with its records kept.
  await rename(dir, `${dir}-new`)
  await notice.waitFor()
  await page.route('**/ipc/plugin%3Adialog%7Copen', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(`${dir}-new`) }),
  )
  calls.length = 0
  await notice.getByRole('button', { name: 'Locate Folder…' }).click()
  await notice.waitFor({ state: 'detached' })
  const update = calls.find((c) => c.cmd === 'update_project')
  assert.equal(update?.args?.directoryPath, `${dir}-new`)
  assert.equal(update?.args?.agentId, 'assistant-agent')
  await fileRow('input/after.csv').waitFor()
  await writeFile(join(`${dir}-new`, 'input', 'third.csv'), 'c\n')
  await fileRow('input/third.csv').waitFor()
  const stored = await zeptCall(home, 'get_project_detail', { projectId: p.id })
  assert.equal(stored.project.directoryPath, `${dir}-new`)
  assert.equal(stored.folderMissing, false)
  await page.close()
})

test('the compact studio shows one pane at a time and keeps the chat', async () => {
  const p = projects.files
  const { page } = await openPage(`/projects/${p.id}`)
  await page.setViewportSize({ width: 800, height: 900 })
  const strip = page.getByRole('navigation', { name: 'Studio panes' })
  await strip.waitFor()
  assert.match(await strip.locator('[data-pane="files"]').textContent(), /Files\s*2/)
  assert.match(await strip.locator('[data-pane="preview"]').textContent(), /Deliverables\s*1/)
  await page.getByTestId('session-menu').waitFor()
  await shot(page, 'studio-compact')
  await strip.locator('[data-pane="files"]').click()
  await page.locator('.zept-tree-row[data-path="input/bank.csv"]').waitFor()
  assert.equal(await page.locator('.zept-chat').isVisible(), false)
  assert.equal(await page.locator('.zept-chat').count(), 1)
  await strip.locator('[data-pane="chat"]').click()
  await page.locator('.zept-chat').waitFor({ state: 'visible' })
  await page.close()
})

test('"Add files…" of a zone imports what the file chooser gives, and an empty zone says how to fill it', async () => {
  const p = await makeProject('Studio Add Files', { modelProfileId: 'ollama-e2e' })
  for (const zone of ['input', 'workings', 'output']) await mkdir(join(p.directoryPath, zone), { recursive: true })
  const outside = join(home, 'outside')
  await mkdir(outside, { recursive: true })
  await writeFile(join(outside, 'statement.csv'), 'date,amount\n2026-01-02,-12.50\n')
  await writeFile(join(outside, 'notes.md'), '# Notes\n')
  const { page } = await openPage(`/projects/${p.id}`)
  // The desktop's file chooser is the shell's; here it answers with two files.
  const asked = []
  await page.route('**/ipc/plugin%3Adialog%7Copen', async (route) => {
    asked.push(JSON.parse(route.request().postData()))
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([join(outside, 'statement.csv'), join(outside, 'notes.md')]) })
  })
  const input = page.locator('.zept-harness-entry[data-zone="input"]')
  await input.getByText('Empty: drop files here or use Add files…').waitFor()
  await shot(page, 'studio-add-files-empty')
  await input.getByRole('button', { name: 'Add files… input/' }).click()
  await page.locator('.zept-tree-row[data-path="input/statement.csv"]').waitFor()
  await page.locator('.zept-tree-row[data-path="input/notes.md"]').waitFor()
  assert.equal(asked[0].options.multiple, true)
  assert.equal(await readFile(join(p.directoryPath, 'input', 'statement.csv'), 'utf8'), 'date,amount\n2026-01-02,-12.50\n')
  assert.equal(await exists(join(outside, 'statement.csv')), true, 'the chosen file stays where it was')
  await shot(page, 'studio-add-files')
  await page.close()
})

test('settings saved with "Full Local Disk" store the scope, and "Remove from App" keeps the folder', async () => {
  const p = projects.other
  const { page } = await openPage(`/projects/${p.id}`)
  await page.getByRole('button', { name: 'Project Settings' }).click()
  const dialog = page.getByRole('dialog')
  await dialog.getByText('Project Configuration').waitFor()
  await dialog.locator('#settings-name').fill('   ')
  await dialog.getByRole('button', { name: 'Save Changes' }).click()
  await dialog.getByText('Project name cannot be empty.').waitFor()
  await dialog.locator('#settings-name').fill('Studio Other')
  await dialog.getByRole('tab', { name: 'Security & Matrix' }).click()
  await dialog.getByRole('button', { name: 'Full Local Disk' }).click()
  await dialog.getByText('Elevated: Agent can read and write files outside this project directory.').waitFor()
  await shot(page, 'settings')
  await dialog.getByRole('tab', { name: 'Calculation Engine' }).click()
  assert.equal(await dialog.getByRole('button', { name: 'Save Changes' }).count(), 0)
  await dialog.getByRole('tab', { name: 'Security & Matrix' }).click()
  await dialog.getByRole('button', { name: 'Save Changes' }).click()
  await dialog.waitFor({ state: 'detached' })
  const row = await sqlite(home, `SELECT harness_scope, allow_os_filesystem FROM projects WHERE id = '${p.id}';`)
  assert.equal(row.trim(), 'local_os|1')

  await page.getByRole('button', { name: 'Project Settings' }).click()
  await dialog.getByText('Project Configuration').waitFor()
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  await page.getByRole('button', { name: 'Project Settings' }).click()
  await dialog.getByRole('tab', { name: 'Danger Zone' }).click()
  await dialog.getByRole('button', { name: 'Delete Project…' }).click()
  const remove = page.getByRole('dialog')
  await remove.getByText('Delete Project', { exact: true }).waitFor()
  await remove.locator('[data-choice="physical"]').click()
  await remove.getByRole('button', { name: 'Permanently Delete All Files' }).waitFor()
  await remove.locator('[data-choice="keep"]').click()
  await shot(page, 'delete-dialog')
  await remove.getByRole('button', { name: 'Remove from App' }).click()
  await page.waitForURL(/\/projects$/)
  assert.equal(await exists(p.directoryPath), true)
  assert.equal(await zeptCall(home, 'get_project_detail', { projectId: p.id }), null)
  await page.close()
})

test('the command palette draws only the entries in view and keeps the selected one in view', async () => {
  const listed = await zeptCall(home, 'list_projects')
  // The conversations outside the projects (the earlier cases made some) come after the projects.
  const outside = (await zeptCall(home, 'list_conversations')).filter((c) => !c.projectId)
  const entries = 9 + listed.length + outside.length
  const { page } = await openPage()
  await page.getByText('Showing 1–', { exact: false }).waitFor()
  await page.keyboard.press('Control+k')
  const input = page.locator('#zept-palette-input')
  await input.waitFor()
  const list = page.locator('.zept-palette-results')
  await until(() => list.evaluate((el, n) => el.scrollHeight >= n * 52, entries), 'every project in the list')
  assert.ok((await page.locator('.zept-palette-item').count()) < entries)
  // Up from the first entry wraps to the last: drawn, selected and scrolled into view.
  await input.press('ArrowUp')
  const lastChat = outside.at(-1)
  const last = lastChat ? { id: lastChat.id, name: lastChat.title || 'Untitled session', kind: 'conversation' } : { ...listed.at(-1), kind: 'project' }
  const selected = page.locator('.zept-palette-item.selected', { hasText: last.name })
  await selected.waitFor()
  assert.equal(await input.getAttribute('aria-activedescendant'), `zept-pal-${last.kind}-${last.id}`)
  const [item, box] = await Promise.all([selected.boundingBox(), list.boundingBox()])
  assert.ok(item.y >= box.y && item.y + item.height <= box.y + box.height + 1, JSON.stringify({ item, box }))
  await input.press('Enter')
  const opened = last.kind === 'project' ? `/projects/${last.id}` : '/history'
  await until(() => new URL(page.url()).pathname === opened, 'the entry opened')
  await page.close()
})

test('an unknown project shows its id and a way back', async () => {
  const { page } = await openPage('/projects/no-such-project')
  await page.getByText('Project could not be found.: no-such-project').waitFor()
  await page.getByRole('main').getByRole('link', { name: 'Projects' }).click()
  await page.waitForURL(/\/projects$/)
  await page.close()
})

test('the projects view asks once for the projects and once for the agents, which the palette and the wizard share', async () => {
  const { page, calls } = await openPage()
  await page.locator('.zept-project-card').first().waitFor()
  // Counted from a start of its own: the first visit (with the token) starts the page too, and
  // its requests may still be on their way when the view is opened by its path.
  calls.length = 0
  await page.reload()
  await page.locator('.zept-project-card').first().waitFor()
  await page.keyboard.press('Control+k')
  await page.locator('#zept-palette-input').fill('Listed 01')
  await page.locator('.zept-palette-item', { hasText: 'Listed 01' }).waitFor()
  await page.keyboard.press('Escape')
  assert.equal(calls.filter((c) => c.cmd === 'list_projects').length, 1)
  assert.equal(calls.filter((c) => c.cmd === 'list_agents').length, 1)
  await page.close()
})

test('a long session loads its newest page, and scrolling up loads the earlier pages in order', async () => {
  const p = await makeProject('Long Session', { modelProfileId: 'ollama-e2e' })
  const total = 450
  const at = (i) => new Date(Date.UTC(2022, 0, 1) + Math.floor(i / 2) * 1000).toISOString()
  const rows = Array.from({ length: total }, (_, i) => `('long-${String(i).padStart(3, '0')}', 'long-c', '${i % 2 ? 'assistant' : 'user'}', 'Long message ${i}', '${at(i)}')`)
  await sqlite(
    home,
    `INSERT INTO conversations (id, title, project_id, created_at, updated_at) VALUES ('long-c', 'Long', '${p.id}', '${at(0)}', '${at(0)}');
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ${rows.join(',\n')};`,
  )
  const { page, calls } = await openPage(`/projects/${p.id}`)
  await page.getByText(`Long message ${total - 1}`, { exact: true }).waitFor()
  const pages = () => calls.filter((c) => c.cmd === 'get_conversation_messages').map((c) => c.args)
  assert.deepEqual(pages(), [{ conversationId: 'long-c', limit: 200 }])
  // Scrolled to the top until the first message is in; each page asks for the one before it.
  const list = page.locator('.zept-message-list')
  await until(async () => {
    await list.evaluate((el) => (el.scrollTop = 0))
    return page.getByText('Long message 0', { exact: true }).count()
  }, 'the first message')
  assert.deepEqual(pages(), [
    { conversationId: 'long-c', limit: 200 },
    { conversationId: 'long-c', limit: 200, before: 'long-250' },
    { conversationId: 'long-c', limit: 200, before: 'long-050' },
  ])
  const shown = await page.locator('.zept-message .zept-user-text').allTextContents()
  assert.deepEqual(shown, Array.from({ length: total / 2 }, (_, i) => `Long message ${2 * i}`))
  assert.equal(await page.getByRole('button', { name: /Show earlier messages/ }).count(), 0)
  await page.close()
})

test('ten thousand projects: "All" keeps a few hundred cards or rows in the document', async () => {
  const rows = []
  for (let i = 0; i < 10_000; i++) {
    const n = String(i).padStart(5, '0')
    const t = new Date(Date.UTC(2020, 0, 1) + i * 60_000).toISOString()
    rows.push(`('bulk-${n}', 'Bulk ${n}', '${join(home, 'bulk', n)}', 'blank', '${t}', '${t}')`)
  }
  await sqlite(home, `BEGIN;\nINSERT INTO projects (id, name, directory_path, template_id, created_at, updated_at) VALUES\n${rows.join(',\n')};\nCOMMIT;\n`)
  const { page } = await openPage()
  const total = (await zeptCall(home, 'list_projects')).length
  await page.getByText(`Showing 1–24 of ${total} projects`).waitFor()
  await page.getByLabel('Per page').selectOption({ label: 'All' })
  await page.getByText(`Showing 1–${total} of ${total} projects`).waitFor()
  const cards = await page.locator('.zept-project-card').count()
  assert.ok(cards > 0 && cards < 400, `${cards} cards`)
  await page.locator('.zept-virtual-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight))
  await page.getByText('Bulk 00000', { exact: true }).waitFor()
  await page.getByRole('button', { name: 'List', exact: true }).click()
  await page.locator('.zept-virtual-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight / 2))
  await until(async () => (await page.locator('.zept-virtual-tr').count()) > 0, 'the rows in view')
  assert.ok((await page.locator('.zept-virtual-tr').count()) < 400)
  await page.close()
})
