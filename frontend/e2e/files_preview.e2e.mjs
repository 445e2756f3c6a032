// End-to-end tests of the studio's files: the explorer's trees, operations and drops, the
// workspace tabs across a reload, the previews and their limit, and the PDF export through a
// print window with the back end as its fall-back. The real front end in Chromium against
// `zept --serve` on a home folder of its own, with a real project folder. Run as
//   ZEPT_BINARY=... node --test files_preview.e2e.mjs
// Screenshots go to ZEPT_SCREENSHOTS (a folder) when it is set.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { copyFile, mkdir, mkdtemp, readFile, rename, rm, truncate, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import {
  binary,
  drawnItems,
  exists,
  launchBrowser,
  longCodeLine,
  recordCalls,
  rightAlignedEdges,
  shot,
  startBridge,
  stop,
  until,
  writtenDocument,
  writtenItems,
  zeptCall,
} from './support.mjs'

const fixtures = join(import.meta.dirname, '..', '..', 'tests', 'fixtures')
const run = promisify(execFile)

let home
let bridge
let browser
let profileDir
let project
let dir
// A project whose name and whose file's name hold a right-to-left override.
let spoof
const spoofName = 'Bills \u202Efdp.exe'
const spoofFile = 'input/invoice\u202Efdp.exe.md'

async function openStudio() {
  const page = await browser.newPage()
  const calls = recordCalls(page)
  // The web engine's own boxes are never to be asked: any that comes is recorded, and dismissed.
  const engineDialogs = []
  page.on('dialog', async (dialog) => {
    engineDialogs.push({ type: dialog.type(), message: dialog.message() })
    await dialog.dismiss()
  })
  await page.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  await page.goto(bridge.address)
  await page.goto(`${bridge.origin}/projects/${project.id}`)
  await page.waitForSelector('.zept-harness-rows [data-zone="output"]')
  return { page, calls, engineDialogs }
}

/** The app's own question, prompt or notice once it shows: its frame, title and message. */
async function appDialog(page) {
  const frame = page.getByRole('dialog').filter({ has: page.locator('[data-test="ask-confirm"]') })
  await frame.waitFor()
  const message = frame.locator('[data-test="ask-message"]')
  return { frame, title: await frame.locator('h2').innerText(), message: (await message.count()) ? await message.innerText() : '' }
}

/** Reads the app's notice and closes it with Enter (its one button has the focus). */
async function notice(page) {
  const told = await appDialog(page)
  assert.equal(await told.frame.locator('[data-test="ask-cancel"]').count(), 0, 'a notice has nothing to cancel')
  await page.keyboard.press('Enter')
  await told.frame.waitFor({ state: 'detached' })
  return told
}

const row = (page, path) => page.locator(`.zept-tree-row[data-path="${path}"]`)
const clearCalls = (calls) => calls.splice(0, calls.length)

/** Drops on the element a DataTransfer built in the page by `build` (a function's source). */
async function drop(page, selector, build, arg) {
  await page.evaluate(
    ({ selector, build, arg }) => {
      const dt = new DataTransfer()
      // eslint-disable-next-line no-new-func
      new Function('dt', 'arg', build)(dt, arg)
      const target = document.querySelector(selector)
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }))
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
    },
    { selector, build, arg },
  )
}

/** Drags one row onto a target: the drag data comes from the row's own dragstart. */
async function dragRow(page, fromPath, targetSelector) {
  await page.evaluate(
    ({ fromPath, targetSelector }) => {
      const dt = new DataTransfer()
      const source = document.querySelector(`.zept-tree-row[data-path="${fromPath}"]`)
      source.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }))
      const target = document.querySelector(targetSelector)
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }))
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
    },
    { fromPath, targetSelector },
  )
}

async function settleCalls(calls, cmd) {
  await until(() => calls.some((c) => c.cmd === cmd), cmd)
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  home = await mkdtemp(join(tmpdir(), 'zept-e2e-files-'))
  dir = join(home, 'work', 'Files')
  const files = {
    'input/a.csv': 'a\n1\n',
    'input/b.csv': 'b\n2\n',
    'input/a/x.csv': 'x\n3\n',
    'input/a/b/keep.txt': 'keep\n',
    'sources/a.csv': 's\n4\n',
    'notes.md': '# Notes\nRoot file.\n',
    'workings/plans/q3_plan.md': '# Q3 plan\n\n## Steps\n- Reconcile\n',
    'output/report.md': '# Quarterly Report\n\nRevenue **grew**.\n\n## Details\n- one\n- two\n',
    'input/page.html':
      '<html><head><title>Original</title><script>document.title = "Changed"</script></head>' +
      '<body><h1>Static page</h1><form action="/submitted"><button id="go">Send</button></form></body></html>',
  }
  for (const [path, text] of Object.entries(files)) {
    await mkdir(join(dir, path, '..'), { recursive: true })
    await writeFile(join(dir, path), text)
  }
  // A long document: drawn a stretch at a time.
  await writeFile(
    join(dir, 'workings', 'long.md'),
    Array.from({ length: 1500 }, (_, i) => `## Part ${i + 1}\n\nText of part ${i + 1}.\n`).join('\n'),
  )
  await writeFile(join(dir, 'input', 'latin1.txt'), Buffer.from([0x43, 0x61, 0x66, 0xe9, 0x0a]))
  await mkdir(join(dir, 'input', 'Reports', 'Q3'), { recursive: true })
  await copyFile(join(fixtures, 'workbooks', 'calc_book.xlsx'), join(dir, 'input', 'Reports', 'Q3', 'sales.xlsx'))
  await copyFile(join(fixtures, 'documents', 'document.docx'), join(dir, 'input', 'memo.docx'))
  await copyFile(join(fixtures, 'documents', 'slides.pptx'), join(dir, 'input', 'deck.pptx'))
  // 20 MiB exactly and one byte more.
  await writeFile(join(dir, 'input', 'exact.pdf'), '')
  await truncate(join(dir, 'input', 'exact.pdf'), 20_971_520)
  await writeFile(join(dir, 'input', 'over.pdf'), '')
  await truncate(join(dir, 'input', 'over.pdf'), 20_971_521)
  // 100,000 rows; the amounts 1200 and 950 are the two smallest.
  const lines = ['Invoice ID,Amount,Note']
  lines.push('90001,1200,"comma, inside"', '90002,950,"say ""hi"""')
  for (let i = 3; i <= 100_000; i++) lines.push(`${90000 + i},${5000 + i},row ${i}`)
  await writeFile(join(dir, 'input', 'big.csv'), lines.join('\n') + '\n')
  // A workbook of 6,000 rows, from the committed fixtures (making it with LibreOffice during the
  // test failed when the machine was busy).
  await copyFile(join(fixtures, 'workbooks', 'rows_6000.xlsx'), join(dir, 'input', 'long.xlsx'))

  project = await zeptCall(home, 'create_project', { name: 'Files', directoryPath: dir })
  await zeptCall(home, 'sync_project_files', { projectId: project.id })
  // A real PDF from the back end's compiler, renamed to upper case.
  const pdf = await zeptCall(home, 'export_project_file_to_pdf', { projectId: project.id, relativePath: 'output/report.md' })
  await rename(join(dir, pdf), join(dir, 'output', 'REPORT.PDF'))
  await zeptCall(home, 'sync_project_files', { projectId: project.id })

  const spoofDir = join(home, 'work', 'Spoof')
  await mkdir(join(spoofDir, 'input'), { recursive: true })
  await writeFile(join(spoofDir, spoofFile), '# Invoice\n')
  spoof = await zeptCall(home, 'create_project', { name: spoofName, directoryPath: spoofDir })
  await zeptCall(home, 'sync_project_files', { projectId: spoof.id })

  bridge = await startBridge(home)
  ;({ browser, profile: profileDir } = await launchBrowser())
})

after(async () => {
  await browser?.close()
  await stop(bridge?.child)
  if (home) await rm(home, { recursive: true, force: true })
  if (profileDir) await rm(profileDir, { recursive: true, force: true })
})

test('the trees cut the zone folder and keep the others, folders first', async () => {
  const { page } = await openStudio()
  await row(page, 'input/Reports').locator('.zept-tree-main').click()
  await row(page, 'input/Reports/Q3').locator('.zept-tree-main').click()
  await row(page, 'input/sources').locator('.zept-tree-main').click()
  const sales = row(page, 'input/Reports/Q3/sales.xlsx')
  await sales.waitFor()
  assert.equal(await sales.getAttribute('aria-level'), '3')
  assert.equal(await sales.evaluate((el) => el.style.paddingLeft), '30px')
  await row(page, 'sources/a.csv').waitFor()
  const inWorkings = await page.locator('.zept-harness-entry[data-zone="workings"] .zept-tree-row').evaluateAll((rows) =>
    rows.map((r) => r.dataset.path),
  )
  assert.ok(inWorkings.includes('notes.md'), inWorkings.join())
  const inputRows = await page.locator('.zept-harness-entry[data-zone="input"] .zept-tree-row').evaluateAll((rows) =>
    rows.map((r) => r.dataset.path),
  )
  // Folders before files, in natural order.
  assert.ok(inputRows.indexOf('input/Reports') < inputRows.indexOf('input/a.csv'))
  await page.fill('.zept-harness-filter input', 'zzz-nothing')
  await page.getByText('No matching files').first().waitFor()
  await page.fill('.zept-harness-filter input', '')
  await shot(page, 'files-explorer')
  await page.close()
})

test('operations: a taken name is refused with the back end text, nothing replaced', async () => {
  const { page, calls, engineDialogs } = await openStudio()
  // Rename in place onto an existing file.
  await row(page, 'input/a.csv').hover()
  await row(page, 'input/a.csv').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  const field = row(page, 'input/a.csv').locator('input')
  await field.fill('b.csv')
  await field.press('Enter')
  const renamed = await notice(page)
  assert.deepEqual([renamed.title, renamed.message], ['File operation failed', 'Failed to rename: validation error: Target already exists: input/b.csv'])
  assert.equal(await readFile(join(dir, 'input', 'a.csv'), 'utf8'), 'a\n1\n')
  // Escape leaves a rename without a call.
  await row(page, 'input/a.csv').hover()
  await row(page, 'input/a.csv').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  clearCalls(calls)
  await row(page, 'input/a.csv').locator('input').fill('zzz.csv')
  await row(page, 'input/a.csv').locator('input').press('Escape')
  assert.ok(!calls.some((c) => c.cmd === 'rename_project_path'))

  // New File with the name of a file already there.
  await row(page, 'input/a').locator('.zept-tree-main').click()
  await row(page, 'input/a/x.csv').waitFor()
  clearCalls(calls)
  await row(page, 'input/a').hover()
  await row(page, 'input/a').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'New File' }).click()
  // The name is asked in the app's own dialog, its field taking the keys; Enter creates.
  const named = await appDialog(page)
  assert.equal(named.title, 'New File')
  assert.equal(await named.frame.getByLabel('Enter new file name (e.g. data.csv, report.md):').count(), 1)
  await page.keyboard.type('x.csv')
  await page.keyboard.press('Enter')
  assert.equal((await notice(page)).message, 'Failed to create file: input/a/x.csv already exists')
  assert.ok(!calls.some((c) => c.cmd === 'create_project_file'))
  assert.equal(await readFile(join(dir, 'input', 'a', 'x.csv'), 'utf8'), 'x\n3\n')
  // A new folder by its name, and Escape leaves a prompt without a call.
  await row(page, 'input/a').hover()
  await row(page, 'input/a').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'New Folder' }).click()
  assert.equal((await appDialog(page)).title, 'New Folder')
  await page.keyboard.press('Escape')
  await page.getByRole('dialog').waitFor({ state: 'detached' })
  assert.ok(!calls.some((c) => c.cmd === 'create_project_folder'))
  assert.deepEqual(engineDialogs, [])
  await page.close()
})

test('drag and drop: not into its own subtree, onto a zone, and files from the system', async () => {
  const { page, calls, engineDialogs } = await openStudio()
  await row(page, 'input/a').locator('.zept-tree-main').click()
  await row(page, 'input/a/b').waitFor()
  clearCalls(calls)
  await dragRow(page, 'input/a', '.zept-tree-row[data-path="input/a/b"]')
  await page.waitForTimeout(0)
  assert.ok(!calls.some((c) => c.cmd === 'move_project_path'), JSON.stringify(calls))

  await dragRow(page, 'input/a/x.csv', '.zept-harness-entry[data-zone="output"]')
  await settleCalls(calls, 'move_project_path')
  const move = calls.find((c) => c.cmd === 'move_project_path')
  assert.deepEqual([move.args.sourceRelativePath, move.args.targetRelativePath], ['input/a/x.csv', 'output/x.csv'])
  await until(() => exists(join(dir, 'output', 'x.csv')), 'output/x.csv on disk')
  await row(page, 'output/x.csv').waitFor()

  // A binary file without a path: refused, nothing created.
  clearCalls(calls)
  await drop(page, '.zept-harness-entry[data-zone="input"]', "dt.items.add(new File([new Uint8Array([0x89, 0x50, 0, 1, 2])], 'blob.bin'))")
  assert.match((await notice(page)).message, /^Cannot import blob\.bin: drag it from the file manager with a path/)
  assert.ok(!calls.some((c) => c.cmd === 'create_project_file'))
  assert.equal(await exists(join(dir, 'input', 'blob.bin')), false)

  // UTF-8 text without a path is created; a path that fails to import is reported.
  await drop(page, '.zept-harness-entry[data-zone="input"]', "dt.items.add(new File(['héllo\\n'], 'dropped.txt'))")
  await until(() => exists(join(dir, 'input', 'dropped.txt')), 'dropped.txt on disk')
  assert.equal(await readFile(join(dir, 'input', 'dropped.txt'), 'utf8'), 'héllo\n')
  // The zone's own folder dropped onto the zone: the back end refuses it.
  await drop(page, '.zept-harness-entry[data-zone="input"]', "dt.setData('text/uri-list', 'file://' + arg)", join(dir, 'input'))
  assert.match((await notice(page)).message, /^Failed to import input: validation error: Cannot import a folder into itself/)

  // A file with its local path is imported into the folder inside the zone.
  const outside = join(home, 'outside.csv')
  await writeFile(outside, 'o\n9\n')
  clearCalls(calls)
  await drop(page, '.zept-tree-row[data-path="input/a/b"]', "dt.setData('text/uri-list', 'file://' + arg); dt.items.add(new File(['o'], 'outside.csv'))", outside)
  await settleCalls(calls, 'import_project_files')
  const imported = calls.find((c) => c.cmd === 'import_project_files').args
  assert.deepEqual([imported.targetZone, imported.sourcePaths, imported.targetDirectory], ['input', [outside], 'a/b'])
  await until(() => exists(join(dir, 'input', 'a', 'b', 'outside.csv')), 'the imported file')
  // The same file again, once the page lists it: the app asks before it replaces, and a cancel
  // keeps the file as it is.
  if ((await row(page, 'input/a/b').getAttribute('aria-expanded')) !== 'true') await row(page, 'input/a/b').locator('.zept-tree-main').click()
  await row(page, 'input/a/b/outside.csv').waitFor()
  await writeFile(outside, 'o\n10\n')
  clearCalls(calls)
  await drop(page, '.zept-tree-row[data-path="input/a/b"]', "dt.setData('text/uri-list', 'file://' + arg); dt.items.add(new File(['o'], 'outside.csv'))", outside)
  const replace = await appDialog(page)
  assert.deepEqual([replace.title, replace.message], ['Replace file', 'Replace outside.csv?'])
  await replace.frame.getByRole('button', { name: 'Cancel' }).click()
  await replace.frame.waitFor({ state: 'detached' })
  assert.ok(!calls.some((c) => c.cmd === 'import_project_files'))
  assert.equal(await readFile(join(dir, 'input', 'a', 'b', 'outside.csv'), 'utf8'), 'o\n9\n')
  assert.deepEqual(engineDialogs, [])
  await page.close()
})

test('tabs and the active tab survive a reload; a deleted file takes its tab with it', async () => {
  const { page } = await openStudio()
  await row(page, 'notes.md').locator('.zept-tree-main').click()
  await row(page, 'input/b.csv').locator('.zept-tree-main').click()
  await row(page, 'input/latin1.txt').locator('.zept-tree-main').click()
  await row(page, 'input/b.csv').locator('.zept-tree-main').click()
  const tabs = () => page.locator('.zept-file-tab').evaluateAll((t) => t.map((x) => x.dataset.path + (x.classList.contains('active') ? '*' : '')))
  assert.deepEqual(await tabs(), ['notes.md', 'input/b.csv*', 'input/latin1.txt'])
  await page.reload()
  await page.waitForSelector('.zept-file-tab')
  assert.deepEqual(await tabs(), ['notes.md', 'input/b.csv*', 'input/latin1.txt'])
  await rm(join(dir, 'input', 'b.csv'))
  await page.getByRole('button', { name: 'Sync Files' }).click()
  await until(async () => (await tabs()).length === 2, 'the tab of the deleted file to go')
  assert.deepEqual(await tabs(), ['notes.md', 'input/latin1.txt*'])
  // The Latin-1 text is refused by the loader with its reason.
  await page.getByText('stream did not contain valid UTF-8').waitFor()
  await page.close()
})

test('the 20 MiB limit, kinds by lower-cased extension, and a real PDF drawn', async () => {
  const { page, calls } = await openStudio()
  clearCalls(calls)
  await row(page, 'input/over.pdf').locator('.zept-tree-main').click()
  await page.getByText('File Exceeds 20MB In-App Preview Limit').waitFor()
  await page.getByText('This file (20 MB) exceeds the 20 MB in-app preview safety limit.', { exact: false }).waitFor()
  await shot(page, 'files-oversize')
  assert.ok(!calls.some((c) => c.cmd === 'read_project_file_base64'))
  await row(page, 'input/exact.pdf').locator('.zept-tree-main').click()
  await settleCalls(calls, 'read_project_file_base64')
  await page.getByText('Unable to load PDF preview.').waitFor()
  assert.equal(await page.getByText('File Exceeds 20MB In-App Preview Limit').count(), 0)

  await row(page, 'output/REPORT.PDF').locator('.zept-tree-main').click()
  const canvas = page.locator('.zept-pdf-page').first()
  await canvas.waitFor()
  await until(
    () =>
      canvas.evaluate((c) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data
        let dark = 0
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 128) dark++
        return dark > 50
      }),
    'the PDF page drawn',
  )
  await shot(page, 'files-pdf')
  // The worker is a file of ours, and nothing was evaluated from text.
  const workers = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('pdf.worker')))
  assert.ok(workers.length > 0 && workers.every((w) => w.startsWith(bridge.origin)))
  await page.close()
})

test('spreadsheets: sorting numbers, identifiers as written, a page at a time, workbooks capped', async () => {
  const { page } = await openStudio()
  await row(page, 'input/big.csv').locator('.zept-tree-main').click()
  await page.waitForSelector('.zept-sheet tbody tr')
  assert.ok((await page.locator('.zept-sheet tbody tr').count()) <= 52)
  await page.getByText('100,000 / 100,000 rows').waitFor()
  await page.locator('.zept-sheet-head', { hasText: 'Amount' }).click()
  await until(async () => (await page.locator('.zept-sheet tbody tr').first().locator('td').nth(2).textContent()).trim() === '950', 'the sort')
  const first = page.locator('.zept-sheet tbody tr').first().locator('td')
  assert.equal((await first.nth(1).textContent()).trim(), '90002')
  assert.equal(await first.nth(1).evaluate((td) => td.classList.contains('zept-num')), false)
  assert.equal(await first.nth(2).evaluate((td) => td.classList.contains('zept-num')), true)
  assert.equal((await page.locator('.zept-sheet tbody tr').nth(1).locator('td').nth(2).textContent()).trim(), '1,200')
  await page.locator('.zept-sheet-foot select').selectOption('all')
  await page.waitForSelector('.zept-sheet tbody tr:not([aria-hidden])')
  assert.ok((await page.locator('.zept-sheet tbody tr').count()) < 400)
  await shot(page, 'files-sheet')

  await row(page, 'input/long.xlsx').locator('.zept-tree-main').click()
  await shot(page, 'files-workbook')
  await page.getByText(/^5,000 \/ 6,00[01] rows/).waitFor()
  await page.close()
})

test('HTML runs no script and submits no form; Word and presentation viewers', async () => {
  const { page } = await openStudio()
  await row(page, 'input/page.html').locator('.zept-tree-main').click()
  await page.getByText('Scripts are disabled in the preview').waitFor()
  assert.equal(await page.locator('iframe[title="HTML Preview"]').getAttribute('sandbox'), '')
  const frame = await (await page.locator('iframe[title="HTML Preview"]').elementHandle()).contentFrame()
  await frame.waitForSelector('h1')
  assert.equal(await frame.title(), 'Original')
  await frame.click('#go')
  assert.equal(await frame.title(), 'Original')
  assert.ok(!frame.url().includes('submitted'))
  await shot(page, 'files-html')

  await row(page, 'input/memo.docx').locator('.zept-tree-main').click()
  await page.locator('.zept-viewer-bar .badge', { hasText: 'WORD' }).waitFor()
  await page.waitForSelector('.zept-doc-sheet')
  await shot(page, 'files-word')
  await row(page, 'input/deck.pptx').locator('.zept-tree-main').click()
  await page.getByText(/SLIDE 1 OF \d+/).waitFor()
  await shot(page, 'files-slides')
  await page.close()
})

test('Markdown: a print window receives its document; one that never answers falls back to the back end', async () => {
  const { page, calls } = await openStudio()
  await row(page, 'output/report.md').locator('.zept-tree-main').click()
  await page.getByText('Revenue').waitFor()
  await page.getByText(/\d+ words • 1 min read/).waitFor()
  await shot(page, 'files-markdown')
  const popup = page.waitForEvent('popup')
  await page.locator('.zept-preview-head').getByRole('button', { name: 'Export / Print PDF' }).click()
  const print = await popup
  assert.match(new URL(print.url()).searchParams.get('label') ?? '', /^print-\d+$/)
  await print.getByRole('heading', { name: 'report.md', level: 1 }).last().waitFor()
  await print.getByText('Quarterly Report').waitFor()
  assert.ok(await print.evaluate(() => document.documentElement.classList.contains('print-route')))
  const rule = await print.evaluate(() => [...document.querySelectorAll('style')].map((s) => s.textContent).find((t) => t.includes('@page')))
  assert.match(rule, /size: 210mm 297mm; margin: 20mm 20mm 20mm 20mm/)
  await shot(print, 'files-print')
  assert.ok(!calls.some((c) => c.cmd === 'export_project_file_to_pdf'))
  await print.close()

  // A window that never comes: after the wait the back end writes the PDF.
  await page.evaluate(() => {
    window.open = () => ({})
  })
  await page.locator('.zept-preview-head').getByRole('button', { name: 'Export / Print PDF' }).click()
  await page.getByText('PDF exported successfully to output/report.pdf').waitFor()
  assert.ok(await exists(join(dir, 'output', 'report.pdf')))
  await row(page, 'output/report.pdf').waitFor()
  await page.close()
})

// The contrast ratio (WCAG) of an element's text against the first background behind it that
// is not transparent, worked out in the page.
const contrastOf = (page, selector) =>
  page.evaluate((selector) => {
    const el = document.querySelector(selector)
    const rgba = (c) => {
      const n = c.match(/[\d.]+/g).map(Number)
      return n.length === 3 ? [...n, 1] : n
    }
    const luminance = ([r, g, b]) => {
      const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
    }
    let back = [255, 255, 255, 1]
    for (let n = el; n; n = n.parentElement) {
      const c = rgba(getComputedStyle(n).backgroundColor)
      if (c[3] > 0) {
        back = c
        break
      }
    }
    const [high, low] = [luminance(rgba(getComputedStyle(el).color)), luminance(back)].sort((a, b) => b - a)
    return { ratio: (high + 0.05) / (low + 0.05), background: luminance(back) }
  }, selector)

test('the print page keeps its print colours in the dark theme: table heads and code labels read on paper', async () => {
  await writeFile(
    join(dir, 'output', 'ledger.md'),
    '# Ledger\n\n| Account | Amount |\n|---|---|\n| Cash | 1200 |\n| Bank | 950 |\n\n```sql\nSELECT sum(amount) FROM ledger;\n```\n\nUse `net` totals.\n',
  )
  const { page } = await openStudio()
  await page.evaluate(() => localStorage.setItem('zept_theme_preference', 'dark'))
  await page.reload()
  await row(page, 'output/ledger.md').locator('.zept-tree-main').click()
  await page.locator('.chat-table th', { hasText: 'Account' }).waitFor()
  const popup = page.waitForEvent('popup')
  await page.locator('.zept-preview-head').getByRole('button', { name: 'Export / Print PDF' }).click()
  const print = await popup
  await print.locator('.zept-print-sheet .chat-table th', { hasText: 'Account' }).waitFor()
  // The window around the sheet has the dark theme's colours, as the studio has; the sheet does not.
  const surface = (p) => p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--zept-surface-2').trim())
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark')
  assert.equal(await surface(print), await surface(page))
  const parts = ['.zept-print-sheet .chat-table th', '.zept-print-sheet .chat-table td', '.zept-print-sheet .chat-code-lang', '.zept-print-sheet .chat-code']
  for (const media of ['screen', 'print']) {
    await print.emulateMedia({ media })
    for (const part of parts) {
      const { ratio, background } = await contrastOf(print, part)
      assert.ok(ratio >= 4.5, `${part} on ${media}: contrast ${ratio.toFixed(2)}`)
      assert.ok(background > 0.6, `${part} on ${media}: a light background (${background.toFixed(2)})`)
    }
  }
  // The saved file, backgrounds included, as the page prints it (in print media), for a person to
  // look at; then the page on screen.
  const screens = process.env.ZEPT_SCREENSHOTS
  if (screens) {
    await mkdir(screens, { recursive: true })
    const pdf = join(screens, 'files-print-dark-theme.pdf')
    await print.emulateMedia({ media: null })
    await print.pdf({ path: pdf, printBackground: true, preferCSSPageSize: true })
    await run('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', pdf, join(screens, 'files-print-dark-theme-pdf')])
  }
  await print.emulateMedia({ media: 'screen' })
  await shot(print, 'files-print-dark-theme')
  await print.close()
  await page.close()
  await rm(join(dir, 'output', 'ledger.md'))
})

test('a document is drawn and printed as written: its numbers, nesting, aligned columns and whole code lines', async () => {
  await writeFile(join(dir, 'output', 'written.md'), writtenDocument)
  const { page } = await openStudio()
  await row(page, 'output/written.md').locator('.zept-tree-main').click()
  await page.locator('.zept-doc-sheet .chat-list-item').first().waitFor()
  assert.deepEqual(await drawnItems(page.locator('.zept-doc-sheet')), writtenItems)
  const aligns = (p) => p.locator('.chat-table tr').evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => getComputedStyle(c).textAlign)))
  // Head and rows: the first column as the page starts text, the amounts right, the marks centred.
  const rows = Array.from({ length: 3 }, () => ['start', 'right', 'center'])
  const normal = (all) => all.map((r) => r.map((a) => (a === 'left' || a === '-webkit-match-parent' ? 'start' : a)))
  assert.deepEqual(normal(await aligns(page.locator('.zept-doc-sheet'))), rows)
  // Right-aligned amounts end at the same x.
  const edges = await rightAlignedEdges(page.locator('.zept-doc-sheet'))
  assert.equal(edges.length, 2)
  assert.deepEqual(edges[0], edges[1])
  await shot(page, 'files-written-preview')

  const popup = page.waitForEvent('popup')
  await page.locator('.zept-preview-head').getByRole('button', { name: 'Export / Print PDF' }).click()
  const print = await popup
  await print.locator('.zept-print-sheet .chat-code').waitFor()
  assert.deepEqual(await drawnItems(print.locator('.zept-print-sheet')), writtenItems)
  for (const media of ['screen', 'print']) {
    await print.emulateMedia({ media })
    assert.deepEqual(normal(await aligns(print.locator('.zept-print-sheet'))), rows, media)
    // On paper the code wraps inside the sheet: nothing runs past its edge.
    const code = await print.locator('.zept-print-sheet pre.chat-code').evaluate((pre) => ({
      whiteSpace: getComputedStyle(pre).whiteSpace,
      overflow: pre.scrollWidth - pre.clientWidth,
    }))
    assert.equal(code.whiteSpace, 'pre-wrap', media)
    assert.ok(code.overflow <= 1, `${media}: ${code.overflow} px cut`)
  }
  await print.emulateMedia({ media: null })
  const saved = await mkdtemp(join(tmpdir(), 'zept-print-'))
  const pdf = join(saved, 'written.pdf')
  await print.pdf({ path: pdf, preferCSSPageSize: true })
  const { stdout } = await run('pdftotext', [pdf, '-'])
  // The whole code line is on the page, and the list keeps its numbers.
  assert.ok(stdout.replace(/\s+/g, '').includes(longCodeLine), stdout)
  assert.match(stdout, /3\.\s*Match the bank lines/)
  assert.match(stdout, /4\.\s*Post the differences/)
  const screens = process.env.ZEPT_SCREENSHOTS
  if (screens) {
    await mkdir(screens, { recursive: true })
    await copyFile(pdf, join(screens, 'files-written-print.pdf'))
    await run('pdftoppm', ['-png', '-r', '80', '-f', '1', '-l', '1', pdf, join(screens, 'files-written-print-pdf')])
  }
  await print.emulateMedia({ media: 'screen' })
  await shot(print, 'files-written-print')
  await print.close()
  await page.close()
  await rm(saved, { recursive: true, force: true })
  await rm(join(dir, 'output', 'written.md'))
})

test('Export pressed while the Markdown viewer is still loading waits for it and prints', async () => {
  const { page, calls } = await openStudio()
  // The viewer's chunk is held back until the button has been pressed.
  let release
  const held = new Promise((resolve) => (release = resolve))
  await page.route(/\/assets\/MarkdownDocumentViewer-[\w-]+\.js$/, async (route) => {
    await held
    await route.continue()
  })
  await row(page, 'notes.md').locator('.zept-tree-main').click()
  await settleCalls(calls, 'read_project_file_content')
  const button = page.locator('.zept-preview-head').getByRole('button', { name: 'Export / Print PDF' })
  await button.waitFor()
  assert.equal(await page.locator('.zept-doc-sheet').count(), 0)
  const popup = page.waitForEvent('popup')
  await button.click()
  release()
  const print = await popup
  await print.getByRole('heading', { name: 'notes.md', level: 1 }).last().waitFor()
  await print.getByText('Root file.').waitFor()
  assert.ok(!calls.some((c) => c.cmd === 'export_project_file_to_pdf'))
  assert.equal(await exists(join(dir, 'output', 'notes.pdf')), false)
  await print.close()
  await page.close()
})

test('a long Markdown document is drawn as it is read, and its contents reach the last heading', async () => {
  const { page } = await openStudio()
  await row(page, 'workings/long.md').locator('.zept-tree-main').click()
  await page.getByText('Text of part 1.', { exact: true }).waitFor()
  const drawn = await page.locator('.zept-doc-sheet .chat-heading-2').count()
  assert.ok(drawn > 0 && drawn < 1500, `${drawn} headings drawn`)
  // Scrolling to the end of what is drawn brings the next stretch.
  await page.locator('.zept-doc-sheet').evaluate((el) => (el.parentElement.scrollTop = el.parentElement.scrollHeight))
  await until(async () => (await page.locator('.zept-doc-sheet .chat-heading-2').count()) > drawn, 'the next stretch')
  await page.getByRole('button', { name: 'Table of Contents' }).click()
  await page.locator('.zept-doc-toc').getByText('Part 1500', { exact: true }).click()
  const last = page.locator('#part-1500')
  await last.waitFor()
  assert.ok(await last.isVisible())
  await until(() => last.evaluate((h) => {
    const box = h.getBoundingClientRect()
    const view = h.closest('.overflow-auto').getBoundingClientRect()
    return box.top >= view.top - 1 && box.top < view.bottom
  }), 'the last heading in view')
  await page.close()
})

test('two print windows opened one right after the other each receive their own document', async () => {
  const first = await openStudio()
  const second = await openStudio()
  await row(first.page, 'output/report.md').locator('.zept-tree-main').click()
  await row(second.page, 'notes.md').locator('.zept-tree-main').click()
  await first.page.locator('.zept-doc-sheet').waitFor()
  await second.page.locator('.zept-doc-sheet').waitFor()
  const popups = [first.page.waitForEvent('popup'), second.page.waitForEvent('popup')]
  for (const { page } of [first, second]) await page.locator('.zept-preview-head').getByRole('button', { name: 'Export / Print PDF' }).click()
  const [a, b] = await Promise.all(popups)
  assert.notEqual(new URL(a.url()).searchParams.get('label'), new URL(b.url()).searchParams.get('label'))
  await a.getByText('Quarterly Report').waitFor()
  await b.getByText('Root file.').waitFor()
  assert.equal(await a.getByText('Root file.').count(), 0)
  assert.equal(await b.getByText('Quarterly Report').count(), 0)
  for (const p of [a, b, first.page, second.page]) await p.close()
})

test('the overview lists the zones when no file is open', async () => {
  const { page } = await openStudio()
  await page.setViewportSize({ width: 700, height: 900 })
  await page.getByRole('button', { name: 'Deliverables' }).or(page.getByRole('tab', { name: 'Deliverables' })).first().click()
  await page.getByRole('heading', { name: 'Final Deliverables' }).waitFor()
  await page.getByText(/^Deliverables \(\d+\)/).waitFor()
  await page.getByText(/Input Context \(\d+\)/).waitFor()
  await shot(page, 'files-overview')
  await page.close()
})

// "invoice\u202Efdp.exe.md" would read as "invoicedm.exe.pdf": wherever a name is drawn, the
// control shows as a marker, and the name is isolated from the text around it.
test('a right-to-left override in a file or project name is shown as such', async () => {
  const page = await browser.newPage()
  await page.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  await page.goto(bridge.address)
  const shownProject = 'Bills ⟨U+202E⟩fdp.exe'
  const shownFile = 'invoice⟨U+202E⟩fdp.exe.md'
  const controls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/
  const noControlDrawn = async (where) =>
    assert.equal(await page.evaluate((source) => new RegExp(source).test(document.body.innerText), controls.source), false, where)

  const card = page.locator('.zept-project-name', { hasText: shownProject })
  await card.waitFor()
  assert.equal(await card.locator('bdi').textContent(), shownProject)
  assert.equal(await card.getAttribute('title'), shownProject)
  await noControlDrawn('project cards')
  await shot(page, 'bidi-project-cards')

  await page.keyboard.press('Control+k')
  await page.getByPlaceholder('Type a command, page, or project...').fill('Bills')
  const entry = page.locator('.zept-palette-item', { hasText: shownProject })
  await entry.waitFor()
  await noControlDrawn('palette')
  await shot(page, 'bidi-palette')
  await page.keyboard.press('Escape')

  await page.goto(`${bridge.origin}/projects/${spoof.id}`)
  const fileRow = row(page, spoofFile)
  await fileRow.waitFor()
  assert.equal(await fileRow.locator('.zept-tree-name bdi').textContent(), shownFile)
  await fileRow.locator('.zept-tree-main').click()
  await page.locator('.zept-file-tab bdi', { hasText: shownFile }).waitFor()
  await page.locator('.zept-preview-head bdi', { hasText: shownFile }).waitFor()
  assert.equal(await page.locator('.zept-studio-name bdi').textContent(), shownProject)
  await noControlDrawn('studio')
  await shot(page, 'bidi-studio')

  // The delete question names the file as drawn.
  await fileRow.locator('.zept-tree-actions').click()
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  const asked = await appDialog(page)
  assert.equal(asked.message, `Are you sure you want to delete file "${shownFile}"?`)
  await shot(page, 'bidi-delete-question')
  await page.keyboard.press('Escape')
  await asked.frame.waitFor({ state: 'detached' })
  assert.ok(await exists(join(spoof.directoryPath, spoofFile)), 'Escape deletes nothing')
  await page.close()
})
