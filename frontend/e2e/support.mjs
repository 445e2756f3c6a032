// What the end-to-end files of the projects and studio views share: a home folder prepared with
// `zept call`, the bridge `zept --serve` on it, the fake model server, and Debian's Chromium.
import { spawn, execFile } from 'node:child_process'
import { access, mkdtemp, mkdir, writeFile, chmod } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { promisify } from 'node:util'
import { chromium } from 'playwright-core'

export const binary = process.env.ZEPT_BINARY
export const fakeModelServer = process.env.ZEPT_FAKE_MODEL_SERVER
const chromiumPath = process.env.ZEPT_CHROMIUM ?? '/usr/bin/chromium'

// The one time limit of every wait: it ends a hung test, so a busy machine meets it with room.
export const limit = 60_000

const run = promisify(execFile)

// The environment of every program started here: the test's home and nothing of the user's.
export function homeEnv(home) {
  const env = { ...process.env, HOME: home, NO_COLOR: '1', ZEPT_CREDENTIAL_STORE: 'file' }
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[name]
  return env
}

/** Runs one command with `zept call` and returns its parsed JSON answer. */
export async function zeptCall(home, command, args = {}) {
  const { stdout } = await run(binary, ['call', command, JSON.stringify(args)], {
    env: homeEnv(home),
    maxBuffer: 64 * 1024 * 1024,
  })
  return JSON.parse(stdout)
}

// Runs sqlite3 with the script on its standard input.
export function sqlite(home, script) {
  return new Promise((resolve, reject) => {
    const child = spawn('sqlite3', [join(home, '.zept', 'zept.db')], { stdio: ['pipe', 'pipe', 'inherit'] })
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`sqlite3 ended with ${code}`))))
    child.stdin.end(script)
  })
}

/** Starts a program and resolves with it and its first line of output, parsed by `read`. */
function startWithFirstLine(command, args, env, what) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'inherit'] })
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${limit / 1000} s`)), limit)
    child.once('error', reject)
    child.once('exit', (code) => reject(new Error(`${what} ended early with code ${code}`)))
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer)
      resolve({ child, line })
    })
  })
}

export async function startBridge(home) {
  const { child, line } = await startWithFirstLine(binary, ['--serve'], homeEnv(home), 'zept --serve')
  const url = new URL(line)
  return { child, address: line, origin: url.origin, token: url.searchParams.get('token') }
}

/** The fake chat-completions server, answering every request with one streamed text. */
export async function startFakeModel(dir, text) {
  const chunk = (delta, finish = null) =>
    `data: ${JSON.stringify({
      id: 'chatcmpl-e2e',
      object: 'chat.completion.chunk',
      created: 1733000000,
      model: 'e2e-model',
      choices: [{ index: 0, delta, finish_reason: finish }],
    })}\n\n`
  const body =
    chunk({ role: 'assistant', content: '' }) +
    chunk({ content: text }) +
    chunk({}, 'stop') +
    `data: ${JSON.stringify({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', created: 1733000000, model: 'e2e-model', choices: [], usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17 } })}\n\n` +
    'data: [DONE]\n\n'
  const fixture = join(dir, 'fake-model.json')
  await writeFile(
    fixture,
    JSON.stringify({
      responses: [{ status: 200, headers: ['Content-Type: text/event-stream; charset=utf-8'], chunks: [{ bytes: body }] }],
    }),
  )
  const { child, line } = await startWithFirstLine(fakeModelServer, [fixture], process.env, 'fake_model_server')
  return { child, port: JSON.parse(line).port }
}

/**
 * A desktop handler for folders inside the home: the system's "open" of a folder runs it, and it
 * writes the address it was given to a file, so a test sees what was opened without a desktop.
 */
export async function installFolderHandler(home) {
  const apps = join(home, '.local', 'share', 'applications')
  await mkdir(apps, { recursive: true })
  await mkdir(join(home, '.config'), { recursive: true })
  const script = join(home, 'fake-open.sh')
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, 'opened.txt')}'\n`)
  await chmod(script, 0o755)
  await writeFile(
    join(apps, 'zept-e2e-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E Open\nExec=${script} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
  )
  await writeFile(join(home, '.config', 'mimeapps.list'), '[Default Applications]\ninode/directory=zept-e2e-open.desktop\n')
  return join(home, 'opened.txt')
}

export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'zept-e2e-chromium-'))
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1400, height: 900 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  })
  browser.setDefaultTimeout(limit)
  browser.setDefaultNavigationTimeout(limit)
  return { browser, profile }
}

export const exists = (path) => access(path).then(() => true, () => false)

/** A screenshot into the folder ZEPT_SCREENSHOTS names (none when it is unset), taken as the page settles. */
export async function shot(page, name) {
  const screens = process.env.ZEPT_SCREENSHOTS
  if (!screens) return
  await mkdir(screens, { recursive: true })
  // Shown as it settles, not halfway through a colour transition.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' })
  await page.screenshot({ path: join(screens, `${name}.png`) })
}

/** The page's command calls in the order it makes them, each as {cmd, args}. */
export function recordCalls(page) {
  const calls = []
  page.on('request', (request) => {
    const url = new URL(request.url())
    if (!url.pathname.startsWith('/ipc/')) return
    let args = null
    try {
      args = JSON.parse(request.postData() ?? 'null')
    } catch {
      // not JSON: kept as null
    }
    calls.push({ cmd: decodeURIComponent(url.pathname.slice(5)), args })
  })
  return calls
}

/** Ends a child process and waits for it to be gone. */
export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  const ended = new Promise((resolve) => child.once('exit', resolve))
  child.kill('SIGTERM')
  await ended
}

/** Counts the requests `page` has on their way (its event stream aside), for `settled`. */
export function trackRequests(page) {
  if (page.__inflight) return page.__inflight
  const inflight = (page.__inflight = new Set())
  page.on('request', (r) => r.resourceType() !== 'eventsource' && inflight.add(r))
  for (const ended of ['requestfinished', 'requestfailed']) page.on(ended, (r) => inflight.delete(r))
  return inflight
}

/**
 * Resolves once `page` has had no request on its way for half a second, counting from when
 * `trackRequests` began, but for those whose address holds `held` (a call the test holds on
 * purpose). Playwright's own "networkidle" can miss its moment for good when a frame is added to
 * a page that was idle (a preview's frame after a request had come and gone), so the page's
 * requests are counted here.
 */
export async function settled(page, held = null) {
  const inflight = trackRequests(page)
  const waiting = () => [...inflight].some((r) => !held || !r.url().includes(held))
  let quietSince = Date.now()
  await until(() => {
    if (waiting()) quietSince = Date.now()
    return Date.now() - quietSince >= 500
  }, 'the page to settle')
}

/** Waits until `check` yields a truthy value, looking again after each short pause. */
export async function until(check, what) {
  const deadline = Date.now() + limit
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

/**
 * A document as agents write them: a list that starts at 3 and nests, a table of signed amounts
 * aligned right beside a centred column, and a code line far wider than any page.
 */
export const longCodeLine = 'reconcile_' + Array.from({ length: 30 }, (_, i) => `ledger${i}`).join('_')
export const writtenDocument = [
  '# Reconciliation',
  '',
  '3. Match the bank lines',
  '   - by date',
  '     1. then by amount',
  '4. Post the differences',
  '',
  '| Account | Amount | Check |',
  '|---|---:|:---:|',
  '| Cash | -1,200.00 | x |',
  '| Bank | 35.50 | y |',
  '',
  '```text',
  longCodeLine,
  '```',
  '',
].join('\n')
/**
 * The list items of `writtenDocument` as drawn: [value, depth, the number shown before it, the
 * marker of the item]: a numbered item shows its number and no bullet beside it.
 */
export const writtenItems = [
  ['3', '0', '"3."', 'none'],
  [null, '1', 'none', 'circle'],
  ['1', '2', '"1."', 'none'],
  ['4', '0', '"4."', 'none'],
]

/** The drawn list items under a locator, as `writtenItems` gives them. */
export function drawnItems(locator) {
  return locator
    .locator('.chat-list-item')
    .evaluateAll((lis) =>
      lis.map((li) => [
        li.getAttribute('value'),
        li.className.match(/chat-list-depth-(\d)/)?.[1] ?? '0',
        getComputedStyle(li, '::before').content,
        getComputedStyle(li).listStyleType,
      ]),
    )
}

/** The right edges of the text of the right-aligned cells under a locator, in pixels. */
export function rightAlignedEdges(locator) {
  return locator.locator('td.chat-cell-right').evaluateAll((tds) =>
    tds.map((td) => {
      const range = document.createRange()
      range.selectNodeContents(td)
      return [getComputedStyle(td).textAlign, Math.round(range.getBoundingClientRect().right)]
    }),
  )
}
