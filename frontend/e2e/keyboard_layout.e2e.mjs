// End-to-end tests of the window as a person uses it: a keyboard-only pass over the main flows
// (focus stays inside every open dialog, every control shows a focus ring, Ctrl+N and the
// palette open the wizard, the palette gives the focus back), the chat following the end of a
// run that had a refused call or an error, the page's own tooltips, and the layout of the studio,
// the previews and Activity at 1024x700, 1280x800 and 1920x1080 (no scroll bar over the tab
// labels, one-row tool bars, no cut headers), with screenshots of each. Run as
//   ZEPT_BINARY=... ZEPT_FAKE_MODEL_SERVER=... node --test keyboard_layout.e2e.mjs
// Screenshots go to ZEPT_SCREENSHOTS (a folder) when it is set.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFile, mkdir, rename, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { callServer, fakeModelServer, launchBrowser, rm, startFakeServer, startServer, stop, streamedAnswer, tempDir, zeptCall } from './harness.mjs'
import { binary, shot, until } from './support.mjs'

const fixtures = join(import.meta.dirname, '..', '..', 'tests', 'fixtures')
const SIZES = [
  [1024, 700],
  [1280, 800],
  [1920, 1080],
]

let home
let server
let model
let browser
let profile
let project

const call = (cmd, args = {}) => callServer(server, cmd, args)
const emit = (event, payload) => call('plugin:event|emit', { event, payload })

// The answer of the run: long enough to reach below the fold of a 700 px window.
const longAnswer = ['Here is the summary.', ...Array.from({ length: 40 }, (_, i) => `- Line ${i + 1} of the answer`), 'END OF ANSWER'].join('\n')
// A model server's refusal in the format local servers write it.
const refusal = {
  status: 400,
  headers: ['Content-Type: application/json'],
  chunks: [{ bytes: JSON.stringify({ error: { message: 'model "e2e" is not loaded', type: 'invalid_request_error' } }) }],
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  assert.ok(fakeModelServer, 'ZEPT_FAKE_MODEL_SERVER names the fake model server')
  home = await tempDir('zept-e2e-keys-')
  // A calculation that the policy asks the user about (file tools inside the project are decided
  // by their paths alone).
  const ask = streamedAnswer({ calls: [{ id: 'call_q', name: 'accounting_sql_query', arguments: { query: 'SELECT 1' } }] })
  // First run: a call the user refuses, then the long answer. Second run: the server refuses.
  model = await startFakeServer(home, 'model', { responses: [ask, streamedAnswer({ texts: [longAnswer] }), refusal] })
  await zeptCall(home, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${model.port}/v1` })
  await zeptCall(home, 'upsert_custom_model_profile', {
    profile: { id: 'ollama-e2e', name: 'E2E Local', providerId: 'ollama', modelId: 'e2e-model' },
  })
  await zeptCall(home, 'set_default_model_profile', { profileId: 'ollama-e2e' })
  await zeptCall(home, 'set_permission', { toolName: 'accounting_sql_query', level: 'read', decision: 'confirm' })

  const dir = join(home, 'work', 'garden')
  for (const zone of ['input', 'workings', 'output']) await mkdir(join(dir, zone), { recursive: true })
  project = await zeptCall(home, 'create_project', {
    name: 'Garden Co-op Q3 Planning and Budget Review for the Allotment Association',
    directoryPath: dir,
    modelProfileId: 'ollama-e2e',
    agentId: 'assistant-agent',
  })
  const sections = Array.from({ length: 8 }, (_, i) => `## Section ${i + 1}\n\nText of section ${i + 1}.`).join('\n\n')
  await writeFile(join(dir, 'output', 'report.md'), `# Quarterly report\n\n${sections}\n`)
  await writeFile(join(dir, 'output', 'page.html'), '<h1>Page</h1><p>Hello</p>\n')
  await writeFile(join(dir, 'input', 'ledger.csv'), ['date,amount,memo', ...Array.from({ length: 30 }, (_, i) => `2026-01-${String((i % 28) + 1).padStart(2, '0')},${i * 10},seed ${i}`)].join('\n') + '\n')
  await copyFile(join(fixtures, 'documents', 'document.docx'), join(dir, 'input', 'memo.docx'))
  await copyFile(join(fixtures, 'documents', 'slides.pptx'), join(dir, 'input', 'deck.pptx'))
  await zeptCall(home, 'sync_project_files', { projectId: project.id })
  const pdf = await zeptCall(home, 'export_project_file_to_pdf', { projectId: project.id, relativePath: 'output/report.md' })
  await rename(join(dir, pdf), join(dir, 'output', 'report.pdf'))
  await zeptCall(home, 'sync_project_files', { projectId: project.id })

  server = await startServer(home)
  ;({ browser, profile } = await launchBrowser())
  const first = await browser.newPage()
  await first.goto(server.address)
  await first.close()
})

after(async () => {
  await browser?.close()
  await stop(server?.child)
  await model?.stop()
  for (const dir of [home, profile]) if (dir) await rm(dir, { recursive: true, force: true })
})

async function open(path, [width, height] = [1280, 800]) {
  const page = await browser.newPage()
  await page.setViewportSize({ width, height })
  // A new tab has no token of its own: it is handed one in its address, as the printed one is.
  await page.goto(`${server.origin}${path}${path.includes('?') ? '&' : '?'}token=${server.token}`)
  await page.locator('.zept-nav').waitFor()
  // The dialogs' files and the projects are in. The frame queues permission requests from its
  // start, and a shortcut pressed before the dialogs have mounted opens its dialog as they do.
  await until(
    () => page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('GlobalDialogs'))),
    'the dialogs to load',
  )
  await until(() => page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/ipc/list_projects'))), 'the palette to mount')
  return page
}

// What has the keyboard focus: a short description, whether it is inside `within`, and whether
// it draws a ring (an outline or a box shadow).
const focused = (page, within = null) =>
  page.evaluate((within) => {
    const el = document.activeElement
    if (!el || el === document.body) return { what: 'BODY', inside: false, ring: false }
    const s = getComputedStyle(el)
    const outline = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0
    const shadow = s.boxShadow !== 'none' && s.boxShadow !== ''
    const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.getAttribute('data-zept-title') || el.textContent.trim().slice(0, 40)
    return {
      what: `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${label}"`,
      label,
      inside: within ? !!document.querySelector(within)?.contains(el) : false,
      ring: outline || shadow,
    }
  }, within)

/** Tabs through up to `stops` controls and returns what each one was. */
async function tabThrough(page, stops, within = null, key = 'Tab') {
  const seen = []
  for (let i = 0; i < stops; i++) {
    await page.keyboard.press(key)
    seen.push(await focused(page, within))
  }
  return seen
}

test('every control the keyboard reaches shows a focus ring, the theme, language and folder buttons too', async () => {
  const page = await open('/projects')
  await page.locator('.zept-project-card').first().waitFor()
  const seen = await tabThrough(page, 45)
  const bare = seen.filter((s) => s.what !== 'BODY' && !s.ring).map((s) => s.what)
  assert.deepEqual(bare, [], 'controls without a focus ring')
  const labels = seen.map((s) => s.label)
  for (const want of ['Dark theme', 'Light theme', 'System theme', 'EN', 'VI', `Open directory: ${project.directoryPath}`]) {
    assert.ok(labels.includes(want), `the keyboard reaches "${want}": ${labels.join(' | ')}`)
  }
  // The studio's controls as well.
  await page.goto(`${server.origin}/projects/${project.id}`)
  await page.locator('.zept-composer textarea').waitFor()
  const studio = await tabThrough(page, 40)
  assert.deepEqual(studio.filter((s) => s.what !== 'BODY' && !s.ring).map((s) => s.what), [], 'studio controls without a focus ring')
  await page.close()
})

test('the shortcut hints name Ctrl; Ctrl+N and the palette open the wizard; the palette gives the focus back', async () => {
  // (Not Settings: its status probe of the local server would take the fake model's answers.)
  const page = await open('/skills')
  assert.equal(await page.locator('.zept-key-hint').innerText(), 'Ctrl+K')
  const wizard = page.getByRole('dialog', { name: 'Create New Project' })

  // Ctrl+N from another view: the projects page with its wizard open, the focus inside it.
  await page.keyboard.press('Control+n')
  await wizard.waitFor()
  assert.equal(new URL(page.url()).pathname, '/projects')
  assert.ok((await focused(page, '.zept-dialog')).inside)
  await page.keyboard.press('Escape')
  await wizard.waitFor({ state: 'detached' })

  // The palette, opened from the focused search button, and closed with Escape: the focus is back.
  await page.locator('.zept-search-btn').focus()
  await page.keyboard.press('Enter')
  const input = page.getByPlaceholder('Type a command, page, or project...')
  await input.waitFor()
  await input.fill('shortcut')
  assert.match(await page.locator('#zept-palette-list').innerText(), /Shortcut: Ctrl\+N/)
  assert.match(await page.locator('#zept-palette-list').innerText(), /Shortcut: Ctrl\+\//)
  assert.doesNotMatch(await page.locator('#zept-palette-list').innerText(), /Cmd|⌘/)
  await page.keyboard.press('Escape')
  await input.waitFor({ state: 'detached' })
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('zept-search-btn')), true, 'focus back on the search button')

  // "Create New Project" from the palette opens the wizard, also on the projects page itself.
  await page.keyboard.press('Control+k')
  await input.fill('Create New')
  await page.keyboard.press('Enter')
  await wizard.waitFor()
  await page.keyboard.press('Escape')
  await wizard.waitFor({ state: 'detached' })
  await page.close()
})

// Where the focus is among the controls of the open dialog that Tab can reach: its place and
// their number, as "place/number" (-1 outside them).
const placeInDialog = (page) =>
  page.evaluate(() => {
    const stops = [...document.querySelector('.zept-dialog').querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].filter(
      (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0,
    )
    return `${stops.indexOf(document.activeElement)}/${stops.length}`
  })

/** Puts the focus on the dialog's first control and checks that Shift+Tab goes round to its last, and Tab back. */
async function wrapsBothWays(page, what) {
  await page.evaluate(() => {
    const dialog = document.querySelector('.zept-dialog')
    dialog.querySelector('a[href], button:not([disabled]), input, select, textarea, [tabindex]:not([tabindex="-1"])').focus()
  })
  const [first, count] = (await placeInDialog(page)).split('/').map(Number)
  assert.equal(first, 0, `${what}: the focus on the first control`)
  // (With one control, as the palette's field, both keys keep it.)
  await page.keyboard.press('Shift+Tab')
  assert.equal(await placeInDialog(page), `${count - 1}/${count}`, `${what}: Shift+Tab from the first control goes to the last`)
  await page.keyboard.press('Tab')
  assert.equal(await placeInDialog(page), `0/${count}`, `${what}: Tab from the last control goes to the first`)
}

test('Tab and Shift+Tab stay inside every open dialog and go round it both ways', async () => {
  const page = await open('/projects')
  const cases = [
    ['the wizard', () => page.keyboard.press('Control+n'), '.zept-dialog', 40],
    ['the palette', () => page.keyboard.press('Control+k'), '.zept-dialog', 6],
    ['the guide', () => page.locator('.zept-footer-btn', { hasText: 'Help & Guide' }).click(), '.zept-dialog', 12],
    ['the feedback dialog', () => page.locator('.zept-footer-btn', { hasText: 'Feedback & Support' }).click(), '.zept-dialog', 16],
  ]
  for (const [what, openIt, within, stops] of cases) {
    await openIt()
    await page.locator(within).first().waitFor()
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = await tabThrough(page, stops, within, key)
      const out = seen.filter((s) => !s.inside).map((s) => s.what)
      assert.deepEqual(out, [], `${what}: ${key} left the dialog`)
    }
    await wrapsBothWays(page, what)
    await page.keyboard.press('Escape')
    await page.locator(within).first().waitFor({ state: 'detached' })
  }

  // The permission dialog (Escape does not close it): Deny -> Allow -> Deny, never the page.
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  await emit('permission:request', { requestId: 'req-k', runId: 'run-k', tool: 'filesystem_write', args: { path: 'x'.repeat(400) } })
  await dialog.waitFor()
  // A request takes its answer once it has been on screen a moment.
  await dialog.locator('[data-ready="true"]').waitFor()
  const seen = await tabThrough(page, 6, '.zept-dialog')
  assert.deepEqual(seen.filter((s) => !s.inside).map((s) => s.what), [])
  assert.deepEqual(seen.slice(0, 3).map((s) => s.label), ['Deny', 'Allow', 'Deny'])
  // A long argument wraps inside the card instead of widening it.
  const box = await dialog.locator('pre').evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }))
  assert.ok(box.scroll <= box.client + 1, JSON.stringify(box))
  await shot(page, 'keys-permission-wrapped')
  await dialog.getByRole('button', { name: 'Deny' }).press('Enter')
  await dialog.waitFor({ state: 'detached' })
  await page.close()
})

test('after the palette, after a permission answer and in a new project, the focus is where the next key shows it', async () => {
  const page = await open('/skills')
  // The palette opened with the focus nowhere and closed with Escape: the next Tab shows a ring.
  await page.evaluate(() => document.activeElement?.blur())
  await page.keyboard.press('Control+k')
  const input = page.getByPlaceholder('Type a command, page, or project...')
  await input.waitFor()
  await page.keyboard.press('Escape')
  await input.waitFor({ state: 'detached' })
  await page.keyboard.press('Tab')
  const afterPalette = await focused(page)
  assert.ok(afterPalette.what !== 'BODY' && afterPalette.ring, `after the palette: ${afterPalette.what}`)

  // A permission answered from the keyboard, asked while the focus was nowhere: the focus shows
  // on the page behind it.
  await page.evaluate(() => document.activeElement?.blur())
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  await emit('permission:request', { requestId: 'req-f', runId: 'run-f', tool: 'filesystem_write', args: { path: 'f.txt' } })
  await dialog.locator('[data-ready="true"]').waitFor()
  await page.keyboard.press('Tab')
  await page.keyboard.press('Enter')
  await dialog.waitFor({ state: 'detached' })
  const afterAnswer = await focused(page)
  await page.keyboard.press('Tab')
  const next = await focused(page)
  assert.ok(afterAnswer.what !== 'BODY', 'the focus is on the page itself after the answer')
  assert.ok(next.what !== 'BODY' && next.ring, `after the answer: ${next.what}`)

  // A project made in the wizard opens its studio with the focus in the task box.
  try {
    await page.keyboard.press('Control+n')
    const wizard = page.getByRole('dialog', { name: 'Create New Project' })
    await wizard.waitFor()
    await page.locator('#wizard-name').fill('Keyboard project')
    await page.locator('#wizard-name').press('Enter')
    await wizard.waitFor({ state: 'detached' })
    await page.locator('.zept-composer textarea').waitFor()
    await until(() => page.evaluate(() => document.activeElement === document.querySelector('.zept-composer textarea')), 'the focus in the task box')
    await shot(page, 'keys-new-project-focus')
  } finally {
    await page.close()
    // The other tests find the garden project first in the list.
    const made = (await call('list_projects')).find((p) => p.name === 'Keyboard project')
    if (made) await call('delete_project', { projectId: made.id, deleteFiles: true })
  }
})

test('keys pressed before a permission dialog opens do not answer it', async () => {
  const page = await open('/projects')
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  const answers = []
  page.on('request', (r) => r.url().includes('confirm_permission') && answers.push(JSON.parse(r.postData())))
  await page.getByPlaceholder(/Search/).first().focus()
  // The page is busy, as a slow page is, while the request arrives and Tab, Tab, Enter are typed
  // for what was on screen: the keys wait in the engine's queue until the page is free.
  const busy = page.evaluate(() => {
    const end = performance.now() + 1500
    while (performance.now() < end);
  })
  await emit('permission:request', { requestId: 'req-early', runId: 'run-early', tool: 'filesystem_write', args: { path: 'early.txt' } })
  const keys = (async () => {
    for (const key of ['Tab', 'Tab', 'Enter', 'Space']) await page.keyboard.press(key)
  })()
  await busy
  await keys
  await dialog.waitFor()
  await dialog.locator('[data-ready="true"]').waitFor()
  assert.deepEqual(answers, [], 'a key typed before the dialog answered it')
  assert.equal(await dialog.count(), 1)
  // Keys typed once it is on screen answer it.
  await page.keyboard.press('Tab')
  assert.equal((await focused(page)).label, 'Deny')
  await page.keyboard.press('Enter')
  await dialog.waitFor({ state: 'detached' })
  assert.deepEqual(answers, [{ requestId: 'req-early', allow: false }])
  await page.close()
})

test('tooltips stay inside the window and go with the view that had them', async () => {
  const page = await open('/projects', [1024, 700])
  const tip = page.locator('.zept-tooltip')
  // The card's name: the tooltip is the page's own, the web view gets no title while it shows.
  const name = page.locator('.zept-project-card .zept-project-name').first()
  await name.hover()
  await tip.waitFor()
  assert.equal(await tip.innerText(), project.name)
  assert.equal(await name.getAttribute('title'), null)
  // The collapse button at the window's left edge, the folder button near the right one.
  for (const target of [page.locator('.zept-collapse-btn'), page.getByRole('button', { name: `Open directory: ${project.directoryPath}` })]) {
    await target.hover()
    await until(async () => (await tip.count()) && (await tip.innerText()) !== project.name, 'the tooltip of the next control')
    const r = await tip.boundingBox()
    assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.width <= 1024 && r.y + r.height <= 700, JSON.stringify(r))
  }
  // Opening the project: the card's tooltip goes and does not come back over the studio.
  await name.hover()
  await until(async () => (await tip.count()) && (await tip.innerText()) === project.name, 'the name tooltip again')
  await name.click()
  await page.locator('.zept-composer textarea').waitFor()
  assert.equal(await tip.count(), 0)
  // Every tooltip text shown from here on is noted, so that the card's coming back is seen however
  // briefly it shows; the next control's own tooltip then says the hovers have all been handled.
  await page.evaluate(() => {
    window.__tipTexts = []
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.zept-tooltip')) window.__tipTexts.push(el.textContent)
    }).observe(document.body, { childList: true, subtree: true, characterData: true })
  })
  await page.locator('.zept-explorer').hover()
  // An element removed under its tooltip takes it along.
  const settings = page.locator('.zept-studio-header-row button', { hasText: 'Project Settings' })
  await settings.hover()
  await tip.waitFor()
  await until(async () => (await tip.innerText()) !== project.name, 'the settings button\'s tooltip')
  assert.ok(!(await page.evaluate(() => window.__tipTexts)).includes(project.name), 'the card\'s tooltip over the studio')
  await settings.evaluate((el) => el.remove())
  await tip.waitFor({ state: 'detached' })
  await page.close()
})

// The list is at its end: the last message in view and no "scroll to bottom" button.
const atEnd = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('.zept-message-list')
    const rest = list.scrollHeight - list.scrollTop - list.clientHeight
    return { rest, button: !!document.querySelector('.zept-scroll-bottom') }
  })

test('the chat follows the end of a run with a refused call, and of a run that failed', async () => {
  const page = await open(`/projects/${project.id}`, [1024, 700])
  const box = page.locator('.zept-composer textarea')
  await box.waitFor()
  await page.locator('[data-mode="exec"]').click()
  await box.fill('Write the summary of the quarter')
  await box.press('Enter')
  // The write asks; the dialog names the run by its task and is answered from the keyboard.
  const dialog = page.getByRole('dialog', { name: 'Permission required' })
  await dialog.waitFor()
  await dialog.getByText('“Write the summary of the quarter”').waitFor()
  // A request takes its answer once it has been on screen a moment.
  await dialog.locator('[data-ready="true"]').waitFor()
  await page.keyboard.press('Tab')
  assert.equal((await focused(page)).label, 'Deny')
  await page.keyboard.press('Enter')
  await dialog.waitFor({ state: 'detached' })
  await page.getByText('END OF ANSWER').waitFor()
  await page.getByRole('button', { name: 'Run Task' }).waitFor()
  await until(async () => (await atEnd(page)).rest <= 120, 'the list at its end after the refused call')
  assert.equal((await atEnd(page)).button, false)
  // One count of steps, the same after a reload.
  const count = await page.locator('.zept-tray-count').last().innerText()
  await shot(page, 'keys-chat-after-refused-call')

  // The server refuses the next run: the notice is shown at the end, naming the local server.
  await box.fill('And the next one')
  await box.press('Enter')
  const notice = page.getByText('model "e2e" is not loaded')
  await notice.waitFor()
  const text = await notice.innerText()
  assert.match(text, /Ollama \/ Local \(LLaMA\).*400 Bad Request: model "e2e" is not loaded/)
  assert.doesNotMatch(text, /\{"error"/)
  await until(async () => (await atEnd(page)).rest <= 120, 'the list at its end after the error')
  assert.equal((await atEnd(page)).button, false)
  await shot(page, 'keys-chat-after-error')

  await page.reload()
  await page.getByText('END OF ANSWER').waitFor()
  assert.equal(await page.locator('.zept-tray-count').first().innerText(), count)
  await page.close()
})

// Layout facts of the open page: whether the tab strip takes room for a scroll bar, the heights
// of the preview bars, and the table cells of Activity whose text is cut.
const layout = (page) =>
  page.evaluate(() => {
    const tabs = document.querySelector('.zept-workspace-tabs')
    const bars = [...document.querySelectorAll('.zept-preview-head, .zept-viewer-bar')].map((b) => Math.round(b.getBoundingClientRect().height))
    const cut = [...document.querySelectorAll('.zept-history-table th, .zept-history-table td:first-child, .zept-history-table td.zept-duration')]
      .filter((c) => c.scrollWidth > c.clientWidth + 1)
      .map((c) => c.textContent.trim())
    return { tabScrollbar: tabs ? tabs.offsetHeight - tabs.clientHeight - 1 : 0, bars, cut }
  })

const openFile = async (page, path) => {
  await page.locator(`.zept-tree-row[data-path="${path}"] .zept-tree-main`).click()
  await page.locator(`.zept-file-tab[data-path="${path}"].active`).waitFor()
}

test('the studio, the previews and Activity at three sizes: no scroll bar over the tabs, one-row bars, no cut headers', async () => {
  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`
    const page = await open(`/projects/${project.id}`, [width, height])
    await page.locator('.zept-composer textarea').waitFor()
    await shot(page, `layout-${size}-studio`)
    const files = [
      ['output/report.md', '.zept-doc-sheet'],
      ['input/ledger.csv', 'table.zept-sheet'],
      ['output/report.pdf', 'canvas.zept-pdf-page'],
      ['output/page.html', 'iframe[title="HTML Preview"]'],
      ['input/memo.docx', '.zept-doc-sheet'],
      ['input/deck.pptx', '.zept-viewer-body'],
    ]
    for (const [path, content] of files) {
      await openFile(page, path)
      await page.locator(`.zept-preview ${content}`).first().waitFor()
      const facts = await layout(page)
      assert.equal(facts.tabScrollbar <= 0, true, `${size} ${path}: the tab strip keeps room for a scroll bar`)
      // One row: the file's name over its zone and size is the tallest thing in it.
      for (const h of facts.bars) assert.ok(h <= 64, `${size} ${path}: a tool bar of ${h} px (${facts.bars})`)
      await shot(page, `layout-${size}-${path.split('/').pop().replace('.', '-')}`)
    }
    // With six tabs open the chat tab is still reached by a click on its label.
    await page.locator('.zept-workspace-tab', { hasText: 'Assistant' }).click()
    await page.locator('.zept-composer textarea').waitFor()
    assert.equal(await page.locator('.zept-preview-pane').count(), 0)

    await page.goto(`${server.origin}/activity`)
    await page.locator('.zept-run-row').first().waitFor()
    const facts = await layout(page)
    assert.deepEqual(facts.cut, [], `${size}: cut cells of the run history`)
    await shot(page, `layout-${size}-activity`)
    await page.close()
  }
})
