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
