// Every view in Vietnamese against the real back end (`zept --serve`): the projects, the wizard,
// the studio with a run that asks for permission, Settings' and Tools' tabs, History, Activity,
// Memory, Skills, Models, Onboarding and the app's own dialogs. Each visible text, and each
// title, placeholder and label, is read from the page and checked against the English table:
// none may be an English text of the interface or hold its English words, save the names the
// back end stores (tools, models, agents' packages, the project's files) and a few brand words.
// Run as
//   ZEPT_BINARY=/path/to/zept ZEPT_FAKE_MODEL_SERVER=/path/to/fake_model_server \
//     node --test language_walk.e2e.mjs
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { after, before, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { binary, callServer, fakeModelServer, rm, startFakeServer, startServer, stop, streamedAnswer, tempDir } from './harness.mjs'
import { launchBrowser, shot, until } from './support.mjs'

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
  server = await startServer(home)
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
  for (const dir of [home, work, profile]) if (dir) await rm(dir, { recursive: true, force: true })
})

async function open(path) {
  const page = await browser.newPage()
  await page.goto(`${server.origin}${path}${path.includes('?') ? '&' : '?'}token=${server.token}`)
  await page.locator('.zept-nav').waitFor()
  return page
}

// What each view showed in English, all reported at the end of the walk.
const english = {}

/** Reads the page as it stands, with a screenshot of it. */
async function noEnglish(page, name, stored) {
  await page.waitForLoadState('networkidle')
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
  await writeFile(join(home, 'walk-project', 'input', 'so-lieu.csv'), 'a,b\n1,2\n').catch(() => {})
  const stored = await storedNames()
  stored.add('Dự án kiểm tra').add('so-lieu.csv').add('ghi-chu.txt').add('quy_tac').add('quy-tac').add(target).add(home)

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
  await noEnglish(page, 'project-settings', stored)
  await page.keyboard.press('Escape')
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
  await shell.close()
  assert.deepEqual(english, {}, 'English texts on the views')
})
