// Every view in Vietnamese against the real back end (`zept --serve`): the projects, the wizard,
// the studio with a run that asks for permission, Settings' and Tools' tabs, History, Activity,
// Memory, Skills, Models, Onboarding, the explorer's and the app's own dialogs, the project's
// deletion, the preview of each kind of file and its print window, the guide, feedback and the
// update dialog in each of its states (against an HTTPS update server of the test's own). Each visible text, and each
// title, placeholder and label, is read from the page and checked against the English table:
// none may be an English text of the interface or hold its English words, save the names the
// back end stores (tools, models, agents' packages, the project's files) and a few brand words.
// Run as
//   ZEPT_BINARY=/path/to/zept ZEPT_FAKE_MODEL_SERVER=/path/to/fake_model_server \
//     node --test language_walk.e2e.mjs
import assert from 'node:assert/strict'
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { after, before, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { binary, callServer, fakeModelServer, rm, startFakeServer, startServer, startUpdateServer, stop, streamedAnswer, tempDir } from './harness.mjs'
import { exists, launchBrowser, settled, shot, trackRequests, until } from './support.mjs'

const here = dirname(fileURLToPath(import.meta.url))

/** The language table of `file` (en.ts, vi.ts) as key -> text, read as the page's bundle has it. */
async function table(file) {
  const text = await readFile(join(here, '..', 'src', 'i18n', file), 'utf8')
  const out = {}
  for (const m of text.matchAll(/^ {2}([a-z0-9_]+): ("(?:[^"\\]|\\.)*"),?$/gm)) out[m[1]] = JSON.parse(m[2])
  return out
}

let home
let work
let server
let browser
let profile
let model
let updates
let en
let vi
const call = (cmd, args = {}) => callServer(server, cmd, args)

// Words that read the same in both languages: names of products and formats, units.
const sameInBoth = new Set(
  ['ZEPT', 'API', 'JSON', 'MCP', 'SQL', 'SSE', 'HTTP', 'URL', 'PDF', 'Markdown', 'SQLite', 'Stdio', 'stdio', 'sse', 'USD', 'ID', 'Ollama', 'Local', 'OpenAI', 'Anthropic', 'Google', 'Gemini', 'Tavily', 'Brave', 'Search', 'ChatGPT', 'Claude', 'Sonnet', 'GPT', 'Mini', 'token', 'tokens', 'Bearer', 'Authorization', 'runtime', 'English', 'Default', 'Standard', 'interface', 'Tiếng', 'Việt', 'demo', 'Secret', 'Key', 'Keys', 'Create', 'Settings', 'Studio', 'AI', 'Tool', 'Output', 'System', 'Prompt', 'Context', 'Exported'].map((w) => w.toLowerCase()),
)

/** The English words of the interface: those of the English table that the Vietnamese one has not. */
function englishWords() {
  const words = (texts) => new Set(texts.flatMap((t) => t.match(/[A-Za-z]{3,}/g) ?? []).map((w) => w.toLowerCase()))
  const viWords = words(Object.values(vi))
  return new Set([...words(Object.values(en))].filter((w) => !viWords.has(w) && !sameInBoth.has(w)))
}

/** What the page shows: the visible text of every element with text of its own, titles, placeholders and labels. */
const visibleTexts = (page) =>
  page.evaluate(() => {
    const out = []
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
    // Data the user or the back end wrote is drawn in code, pre and inputs; it is not the interface's.
    const isData = (el) => !!el.closest('code, pre, kbd, textarea, .zept-markdown, [data-stored]')
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent.trim()
      const el = n.parentElement
      if (!text || !el || isData(el) || !shown(el) || el.closest('script, style')) continue
      out.push(text)
    }
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      if (!shown(el) || isData(el)) continue
      for (const a of ['title', 'placeholder', 'aria-label']) {
        const v = el.getAttribute(a)?.trim()
        if (v) out.push(v)
      }
    }
    return out
  })

/**
 * The texts of the page that are English: an English text of the table (that Vietnamese does not
 * share), or a text with English words of the interface, once the stored names are taken out.
 */
async function englishOn(page, stored) {
  const words = englishWords()
  const englishOnly = new Set(Object.entries(en).filter(([k, v]) => vi[k] !== v).map(([, v]) => v))
  const names = [...stored].filter((s) => s && s.length > 1).sort((a, b) => b.length - a.length)
  const found = []
  for (const text of await visibleTexts(page)) {
    if (englishOnly.has(text)) {
      found.push(text)
      continue
    }
    let rest = text
    for (const name of names) rest = rest.split(name).join(' ')
    const english = (rest.match(/[A-Za-z]{3,}/g) ?? []).filter((w) => words.has(w.toLowerCase()))
    if (english.length) found.push(`${text}  [${english.join(', ')}]`)
  }
  return [...new Set(found)]
}

/** The names the back end stores and the views draw as stored. */
async function storedNames() {
  const names = new Set()
  const add = (...values) => values.flat().forEach((v) => typeof v === 'string' && names.add(v))
  for (const t of await call('list_tools')) add(t.name, t.description, t.source)
  for (const x of await call('list_marketplace_extensions')) add(x.name, x.description, x.category, x.tags ?? [])
  for (const p of await call('list_model_profiles')) add(p.name, p.id, p.modelId, p.description)
  for (const s of await call('list_skills')) add(s.name, s.id, s.description, s.instructions)
  for (const a of await call('list_agents')) add(a.id, a.description)
  for (const p of await call('list_projects')) add(p.name, p.description)
  return names
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
  ;[en, vi] = await Promise.all([table('en.ts'), table('vi.ts')])
  home = await tempDir('zept-e2e-walk-home-')
  work = await tempDir('zept-e2e-walk-work-')
  // Up to date at first, so that no page opens the update dialog on its own.
  updates = await startUpdateServer(work)
  server = await startServer(home, updates.env)
  ;({ browser, profile } = await launchBrowser())
  // The page starts in Vietnamese, as a new user's does.
  await browser.addInitScript(() => localStorage.setItem('zept_language_preference', 'vi'))
  const first = await browser.newPage()
  await first.goto(server.address)
  await first.close()
})

after(async () => {
  await browser?.close()
  await stop(server?.child)
  await model?.stop()
  await updates?.stop()
  for (const dir of [home, work, profile]) if (dir) await rm(dir, { recursive: true, force: true })
})

async function open(path) {
  const page = await browser.newPage()
  trackRequests(page)
  await page.goto(`${server.origin}${path}${path.includes('?') ? '&' : '?'}token=${server.token}`)
  await page.locator('.zept-nav').waitFor()
  return page
}

// What each view showed in English, all reported at the end of the walk.
const english = {}

/** Reads the page as it stands, with a screenshot of it, once its requests (but `held`) have ended. */
async function noEnglish(page, name, stored, held = null) {
  await settled(page, held)
  await shot(page, `vi-${name}`)
  const found = await englishOn(page, stored)
  if (found.length) english[name] = found
}

test('every view is drawn in Vietnamese', async () => {
  // A project with a run that writes a file after the user allowed it, and a memory.
  const target = join(home, 'ghi-chu.txt')
  const toolCall = streamedAnswer({ calls: [{ id: 'call_w', name: 'filesystem_write', arguments: { path: target, content: 'ghi chú' } }] })
  model = await startFakeServer(work, 'walk-model', { responses: [toolCall, streamedAnswer({ texts: ['Xong.'] })] })
  await call('set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${model.port}/v1` })
  await call('upsert_custom_model_profile', {
    profile: { id: 'ollama-walk', providerId: 'ollama', modelId: 'local-model', name: 'Local walk', description: null, temperature: 0.3, maxTokens: 2048 },
  })
  await call('set_default_model_profile', { profileId: 'ollama-walk' })
  await call('set_permission', { toolName: 'filesystem_write', level: 'write', decision: 'confirm' })
  const project = await call('create_project', { name: 'Dự án kiểm tra', directoryPath: join(home, 'walk-project'), modelProfileId: 'ollama-walk' })
  await call('upsert_memory', { request: { key: 'quy_tac', value: { content: 'Chỉ triển khai vào ngày thường.', tags: ['quy-tac'] } } })
  // Files of each kind the preview draws, their contents in Vietnamese (what a file holds is the user's).
  const walkDir = join(home, 'walk-project')
  await mkdir(join(walkDir, 'input', 'thu-muc'), { recursive: true })
  await mkdir(join(walkDir, 'output'), { recursive: true })
  await writeFile(join(walkDir, 'input', 'so-lieu.csv'), 'họ_tên,số_lượng\nAn,2\nBình,5\n')
  await writeFile(join(walkDir, 'input', 'thu-muc', 'ghi-chu.md'), 'Ghi chú\n')
  await writeFile(join(walkDir, 'output', 'bao-cao.md'), '# Báo cáo quý\n\n## Doanh thu\n\nDoanh thu tăng đều trong quý.\n')
  await writeFile(join(walkDir, 'output', 'trang.html'), '<h1>Trang thử</h1>')
  const fixtures = join(here, '..', '..', 'tests', 'fixtures', 'documents')
  await copyFile(join(fixtures, 'document.docx'), join(walkDir, 'input', 'van-ban.docx'))
  await copyFile(join(fixtures, 'slides.pptx'), join(walkDir, 'input', 'trinh-chieu.pptx'))
  await call('sync_project_files', { projectId: project.id })
  await call('export_project_file_to_pdf', { projectId: project.id, relativePath: 'output/bao-cao.md' })
  await call('sync_project_files', { projectId: project.id })
  const stored = await storedNames()
  stored.add('Dự án kiểm tra').add('so-lieu.csv').add('ghi-chu.txt').add('quy_tac').add('quy-tac').add(target).add(home)
  // The project's folders and files are drawn by their names on disk.
  for (const name of ['input', 'output', 'workings', 'temp', 'thu-muc', 'ghi-chu.md', 'bao-cao.md', 'bao-cao.pdf', 'trang.html', 'van-ban.docx', 'trinh-chieu.pptx', 'họ_tên', 'số_lượng']) stored.add(name)

  const page = await open('/projects')
  await page.locator('.zept-project-card').first().waitFor()
  await noEnglish(page, 'projects', stored)

  // The wizard with its eight templates.
  await page.getByRole('button', { name: vi.projects_new_btn }).first().click()
  const wizard = page.getByRole('dialog', { name: vi.create_project_modal_title })
  await wizard.waitFor()
  await wizard.locator('[data-template="pnl-analysis"]').click()
  await noEnglish(page, 'wizard', stored)
  await page.keyboard.press('Escape')
  await wizard.waitFor({ state: 'detached' })

  // The studio, a run with its permission dialog, and the run's answer.
  await page.goto(`${server.origin}/projects/${project.id}`)
  await page.locator('textarea').first().waitFor()
  // The frame's dialogs (the permission queue among them) load after the first paint.
  await until(() => page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('GlobalDialogs'))), 'the dialogs to load')
  // The run is started beside the page (its command answers when the run ends); its permission
  // request comes to the page's dialog.
  const agents = await call('list_agents')
  const started = call('start_agent_run', {
    request: { agentId: agents[0].id, input: 'Ghi một ghi chú', modelProfileId: 'ollama-walk', agentMode: 'exec' },
  })
  started.catch(() => {})
  const permission = page.getByRole('dialog', { name: vi.permission_title })
  await permission.waitFor()
  await noEnglish(page, 'permission', stored)
  await permission.getByRole('button', { name: vi.permission_allow }).click()
  await started
  await page.reload()
  await page.locator('textarea').first().waitFor()
  await noEnglish(page, 'studio-run', stored)

  // The studio's own dialogs: the session's rename, the project's settings.
  await page.getByRole('button', { name: vi.studio_session_rename_hint }).click()
  const rename = page.getByRole('dialog', { name: vi.studio_session_rename_title })
  await rename.waitFor()
  await noEnglish(page, 'rename-dialog', stored)
  await rename.getByRole('button', { name: vi.ask_cancel }).click()
  await page.getByRole('button', { name: vi.project_settings_btn }).click()
  const settingsDialog = page.getByRole('dialog').last()
  await settingsDialog.waitFor()
  // Each of its tabs; the last holds the project's deletion, with each of its two choices,
  // cancelled.
  for (const tab of ['general', 'security', 'engine', 'danger']) {
    await settingsDialog.getByRole('tab', { name: vi[`project_settings_tab_${tab}`] }).click()
    await noEnglish(page, `project-settings-${tab}`, stored)
  }
  await settingsDialog.getByRole('button', { name: vi.project_settings_delete_btn }).click()
  const deleteDialog = page.getByRole('dialog', { name: vi.delete_modal_title })
  await deleteDialog.waitFor()
  await noEnglish(page, 'project-delete', stored)
  await deleteDialog.locator('[data-choice="physical"]').click()
  await deleteDialog.getByRole('button', { name: vi.delete_confirm_btn_all }).waitFor()
  await noEnglish(page, 'project-delete-files', stored)
  await deleteDialog.getByRole('button', { name: vi.delete_cancel_btn }).click()
  await deleteDialog.waitFor({ state: 'detached' })
  assert.equal((await call('list_projects')).length, 1, 'cancelling deletes nothing')

  // The explorer's own dialogs: a new file's name (Enter creates), the notice of a name already
  // taken (Enter closes it), a deletion's question (Escape cancels it); never the engine's boxes.
  const engineBoxes = []
  page.on('dialog', (d) => {
    engineBoxes.push(d.message())
    d.dismiss().catch(() => {})
  })
  const tree = (path) => page.locator(`.zept-tree-row[data-path="${path}"]`)
  const actions = async (path, item) => {
    await tree(path).hover()
    await tree(path).getByRole('button', { name: vi.explorer_actions }).click()
    await page.getByRole('menuitem', { name: item }).click()
  }
  await actions('input/thu-muc', vi.explorer_new_file)
  const named = page.getByRole('dialog', { name: vi.explorer_new_file })
  await named.locator('[data-test="ask-input"]:focus').waitFor()
  await page.keyboard.type('ghi-chu.md')
  await noEnglish(page, 'explorer-new-file', stored)
  await page.keyboard.press('Enter')
  const told = page.getByRole('dialog', { name: vi.explorer_failed_title })
  await told.locator('[data-test="ask-confirm"]:focus').waitFor()
  assert.equal(await told.locator('[data-test="ask-message"]').innerText(), vi.explorer_file_exists.replace('{path}', 'input/thu-muc/ghi-chu.md'))
  await noEnglish(page, 'explorer-notice', stored)
  await page.keyboard.press('Enter')
  await told.waitFor({ state: 'detached' })
  await actions('input/so-lieu.csv', vi.explorer_delete)
  const deleting = page.getByRole('dialog', { name: vi.explorer_delete_file_title })
  await deleting.locator('[data-test="ask-confirm"]:focus').waitFor()
  await noEnglish(page, 'explorer-delete', stored)
  await page.keyboard.press('Escape')
  await deleting.waitFor({ state: 'detached' })
  assert.ok(await exists(join(walkDir, 'input', 'so-lieu.csv')), 'Escape deletes nothing')
  assert.deepEqual(engineBoxes, [], 'the web engine was never asked')

  // The preview of each kind, the print window of a Markdown file, and the overview.
  const preview = page.locator('.zept-preview')
  await tree('output/bao-cao.md').locator('.zept-tree-main').click()
  await preview.getByRole('heading', { name: 'Doanh thu' }).waitFor()
  await noEnglish(page, 'preview-markdown', stored)
  const popup = page.waitForEvent('popup')
  await preview.locator('.zept-preview-head').getByRole('button', { name: vi.md_export_pdf }).click()
  const print = await popup
  await print.getByRole('button', { name: vi.print_button }).waitFor()
  await noEnglish(print, 'print', stored)
  await print.close()
  await tree('input/so-lieu.csv').locator('.zept-tree-main').click()
  await preview.locator('table.zept-sheet td', { hasText: 'Bình' }).waitFor()
  await noEnglish(page, 'preview-sheet', stored)
  await tree('output/bao-cao.pdf').locator('.zept-tree-main').click()
  await preview.locator('canvas.zept-pdf-page').first().waitFor()
  await noEnglish(page, 'preview-pdf', stored)
  await tree('input/van-ban.docx').locator('.zept-tree-main').click()
  await preview.locator('.zept-doc-sheet').waitFor()
  await noEnglish(page, 'preview-word', stored)
  await tree('input/trinh-chieu.pptx').locator('.zept-tree-main').click()
  await preview.locator('.zept-slide').waitFor()
  await noEnglish(page, 'preview-slides', stored)
  await tree('output/trang.html').locator('.zept-tree-main').click()
  await preview.frameLocator('iframe.zept-html-frame').getByRole('heading', { name: 'Trang thử' }).waitFor()
  await noEnglish(page, 'preview-html', stored)
  // Each open file closed, the narrow studio's Deliverables show the overview.
  for (let open = 6; open > 0 && (await preview.locator('.zept-preview-head').count()); open--) {
    await preview.locator('.zept-preview-head').getByRole('button', { name: vi.dialog_close }).click()
  }
  await page.setViewportSize({ width: 700, height: 900 })
  await page.getByRole('button', { name: vi.studio_tab_preview }).or(page.getByRole('tab', { name: vi.studio_tab_preview })).first().click()
  await page.locator('.zept-preview-overview').waitFor()
  await noEnglish(page, 'preview-overview', stored)
  await page.close()

  // Settings, every tab.
  const settings = await open('/settings')
  await settings.locator('[data-test="provider-status"]').first().waitFor()
  for (const tab of ['settings_tab_model', 'settings_tab_appearance', 'settings_tab_usage', 'settings_tab_advanced']) {
    await settings.getByRole('tab', { name: vi[tab] }).click()
    await noEnglish(settings, `settings-${tab}`, stored)
  }
  // The app's own question (Clear All on the first tab), cancelled.
  await settings.getByRole('tab', { name: vi.settings_tab_model }).click()
  await settings.getByRole('button', { name: vi.settings_clear_all }).first().click()
  await settings.getByRole('dialog', { name: vi.settings_clear_all }).waitFor()
  await noEnglish(settings, 'ask-dialog', stored)
  await settings.keyboard.press('Escape')
  await settings.close()

  // Tools, every tab.
  const tools = await open('/tools')
  await tools.getByRole('tab').first().waitFor()
  for (const [i, name] of ['registry', 'marketplace', 'mcp', 'permissions'].entries()) {
    await tools.getByRole('tab').nth(i).click()
    await noEnglish(tools, `tools-${name}`, stored)
  }
  await tools.close()

  for (const [path, name, ready] of [
    ['/history', 'history', 'tr.zept-run-row'],
    ['/activity', 'activity', 'tr.zept-run-row'],
    ['/memory', 'memory', '[data-test="memory-row"]'],
    ['/skills', 'skills', '.list-group-item'],
    ['/models', 'models', '.list-group-item'],
    ['/onboarding', 'onboarding', 'h1'],
  ]) {
    const view = await open(path)
    await view.locator(ready).first().waitFor()
    await noEnglish(view, name, stored)
    await view.close()
  }

  // The dialogs above every view: the palette, the guide, feedback.
  const shell = await open('/projects')
  await shell.keyboard.press('Control+k')
  await shell.getByRole('dialog').first().waitFor()
  await noEnglish(shell, 'palette', stored)
  await shell.keyboard.press('Escape')
  // The guide, each of its tabs.
  await shell.getByRole('button', { name: vi.nav_help }).first().click()
  const guide = shell.getByRole('dialog', { name: vi.guide_title })
  await guide.waitFor()
  for (const tab of ['start', 'keys', 'faq', 'privacy']) {
    await guide.getByRole('tab', { name: vi[`guide_tab_${tab}`] }).click()
    await noEnglish(shell, `guide-${tab}`, stored)
  }
  await shell.keyboard.press('Escape')
  await guide.waitFor({ state: 'detached' })
  // Feedback: the form, the notice of an empty message (Enter in the contact field sends the
  // form; Enter closes the notice and the field has the focus again), and the thanks.
  await shell.getByRole('button', { name: vi.nav_feedback }).first().click()
  const feedback = shell.getByRole('dialog', { name: vi.nav_feedback })
  await feedback.waitFor()
  await noEnglish(shell, 'feedback', stored)
  await feedback.getByLabel(vi.feedback_contact_label).press('Enter')
  const empty = shell.getByRole('dialog', { name: vi.nav_feedback }).filter({ hasText: vi.feedback_empty })
  await empty.locator('[data-test="ask-confirm"]:focus').waitFor()
  await noEnglish(shell, 'feedback-notice', stored)
  await shell.keyboard.press('Enter')
  await empty.waitFor({ state: 'detached' })
  assert.equal(await shell.evaluate(() => document.activeElement?.id), 'zept-fb-contact')
  await feedback.getByLabel(vi.feedback_message_label).fill('Ứng dụng rất tốt.')
  await feedback.getByRole('button', { name: vi.feedback_send }).click()
  await feedback.getByText(vi.feedback_thanks).waitFor()
  await noEnglish(shell, 'feedback-done', stored)
  await shell.close()

  // The update dialog: a newer version offered at start, its download (held, with the progress
  // the back end would send) and its end; then a failed check from Settings, and its retry.
  const notes = ['Faster start-up.', 'A new guide.']
  notes.forEach((line) => stored.add(line))
  updates.offer('0.4.0')
  const updating = await open('/projects')
  const update = updating.getByRole('dialog', { name: vi.updater_title })
  await update.getByText(notes[0]).waitFor()
  await noEnglish(updating, 'update-available', stored)
  const download = '/ipc/download_and_install_update'
  await updating.route(`**${download}`, () => {}) // held: the call stays in flight
  await update.getByRole('button', { name: vi.updater_download_and_install }).click()
  await update.locator('[data-test="update-progress"]').waitFor()
  await call('plugin:event|emit', { event: 'app:update-progress', payload: { downloadedBytes: 5242880, totalBytes: 10485760, percent: 50 } })
  await update.locator('[data-test="total"]').waitFor()
  await noEnglish(updating, 'update-downloading', stored, download)
  await call('plugin:event|emit', { event: 'app:update-ready', payload: null })
  await update.getByRole('button', { name: vi.updater_restart_now }).waitFor()
  await noEnglish(updating, 'update-ready', stored, download)
  await updating.close()
  // A release manifest that is not there: the check's failure is the back end's text.
  updates.offer(null)
  const failure = await call('check_for_updates').then(() => null, (e) => e.message)
  assert.ok(failure, 'the check fails without a release manifest')
  stored.add(failure)
  const checking = await open('/settings')
  await checking.getByRole('tab', { name: vi.settings_tab_advanced }).click()
  await checking.getByRole('button', { name: vi.updater_check_now }).click()
  const failed = checking.getByRole('dialog', { name: vi.updater_title })
  await failed.getByText(vi.updater_error_title).waitFor()
  await noEnglish(checking, 'update-failed', stored)
  updates.offer('0.3.3')
  await failed.getByRole('button', { name: vi.updater_error_retry }).click()
  await failed.getByText(vi.updater_up_to_date).waitFor()
  await noEnglish(checking, 'update-up-to-date', stored)
  await checking.close()
  assert.deepEqual(english, {}, 'English texts on the views')
})
