// What every end-to-end suite needs: `zept --serve` with a home folder of its own, Debian's
// Chromium driven by playwright-core, and calls to the back end from outside the browser.
import { spawn, execFile } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { promisify } from 'node:util'
import { chromium } from 'playwright-core'

export const binary = process.env.ZEPT_BINARY
export const chromiumPath = process.env.ZEPT_CHROMIUM ?? '/usr/bin/chromium'
export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
]

// The suites' one time limit, for every wait (the server's start, each page action). It is
// there to end a hung test, so a busy machine meets it with room to spare.
export const limit = 60_000

export const tempDir = (prefix) => mkdtemp(join(tmpdir(), prefix))

/** Starts the bridge under `home` and reads the address from its first line of output. */
export function startServer(home, extraEnv = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--serve'], {
      env: { ...process.env, HOME: home, NO_COLOR: '1', ...extraEnv },
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    const timer = setTimeout(
      () => reject(new Error(`zept --serve printed no address within ${limit / 1000} s`)),
      limit,
    )
    child.once('error', reject)
    child.once('exit', (code) => reject(new Error(`zept --serve ended early with code ${code}`)))
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer)
      const url = new URL(line)
      resolve({ child, address: line, origin: url.origin, token: url.searchParams.get('token') })
    })
  })
}

export async function stopServer(child) {
  if (!child || child.exitCode !== null) return
  const ended = new Promise((resolve) => child.once('exit', resolve))
  child.kill('SIGTERM')
  await ended
}

export async function launchBrowser(profile, options = {}) {
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
    ...options,
  })
  browser.setDefaultTimeout(limit)
  browser.setDefaultNavigationTimeout(limit)
  return browser
}

/** Calls a command of the running bridge from outside the browser; rejects with the back end's text. */
export async function callServer(server, cmd, args = {}) {
  const res = await fetch(`${server.origin}/ipc/${encodeURIComponent(cmd)}`, {
    method: 'POST',
    headers: { 'X-Zept-Token': server.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  })
  const body = await res.json()
  if (res.status !== 200) throw new Error(typeof body === 'string' ? body : JSON.stringify(body))
  return body
}

const run = promisify(execFile)

/** `zept call` against the same home folder, as a script would run it. */
export async function zeptCall(home, cmd, args = {}, extraEnv = {}) {
  const { stdout } = await run(binary, ['call', cmd, JSON.stringify(args)], {
    env: { ...process.env, HOME: home, NO_COLOR: '1', ...extraEnv },
    timeout: 120_000,
  })
  return JSON.parse(stdout)
}

/** Runs SQL through the sqlite3 command line on the home folder's database; resolves with its output. */
export function sqlite(home, sql) {
  return new Promise((resolve, reject) => {
    const child = spawn('sqlite3', ['-bail', join(home, '.zept', 'zept.db')], { stdio: ['pipe', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    child.stdout.on('data', (d) => (out += d))
    child.stderr.on('data', (d) => (err += d))
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`sqlite3 failed (${code}): ${err}`))))
    child.stdin.end(sql)
  })
}

export { rm }

export const fakeModelBinary = process.env.ZEPT_FAKE_MODEL_SERVER

/**
 * Starts the fake model server on a fixture object ({"responses": [...]}, served in order, the
 * last repeating) and resolves with its port once it listens. `stop` closes its input, which
 * ends it.
 */
export async function startFakeServer(dir, name, fixture) {
  const { writeFile } = await import('node:fs/promises')
  const file = join(dir, `${name}.json`)
  await writeFile(file, JSON.stringify(fixture))
  return new Promise((resolve, reject) => {
    const child = spawn(fakeModelBinary, [file], { stdio: ['pipe', 'pipe', 'inherit'] })
    const timer = setTimeout(() => reject(new Error('the fake model server did not start')), limit)
    child.once('error', reject)
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer)
      const port = JSON.parse(line).port
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null) return done()
          child.once('exit', done)
          child.stdin.end()
        })
      resolve({ port, stop })
    })
  })
}

const sse = (data) => `data: ${JSON.stringify(data)}\n\n`
const piece = (delta, finish = null) =>
  sse({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', created: 1, model: 'fake', choices: [{ index: 0, delta, finish_reason: finish }] })

/**
 * One streamed chat-completions answer: text pieces (each with an optional pause before it),
 * then the tool calls, then the end of the stream.
 */
export function streamedAnswer({ texts = [], calls = [], headPauseMs = 0 } = {}) {
  const chunks = [{ bytes: piece({ role: 'assistant', content: '' }) }]
  for (const t of texts) {
    const [text, pauseMs] = Array.isArray(t) ? t : [t, 0]
    chunks.push({ bytes: piece({ content: text }), pauseMs })
  }
  calls.forEach((c, index) => {
    chunks.push({
      bytes: piece({ tool_calls: [{ index, id: c.id, type: 'function', function: { name: c.name, arguments: JSON.stringify(c.arguments) } }] }),
    })
  })
  chunks.push({
    bytes:
      piece({}, calls.length ? 'tool_calls' : 'stop') +
      sse({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', created: 1, model: 'fake', choices: [], usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 } }) +
      'data: [DONE]\n\n',
  })
  return { status: 200, headers: ['Content-Type: text/event-stream', 'Cache-Control: no-cache'], chunks, headPauseMs }
}
