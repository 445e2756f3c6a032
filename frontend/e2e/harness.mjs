// What the run and activity suites add to the shared end-to-end support: calls to the bridge
// from outside the browser, and the fake model server on a fixture of several answers.
import { spawn } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fakeModelServer, launchBrowser as launchShared, limit, startBridge } from './support.mjs'

export { binary, fakeModelServer, sqlite, stop, zeptCall } from './support.mjs'
export { rm }

export const tempDir = (prefix) => mkdtemp(join(tmpdir(), prefix))

/** The bridge on `home`, with extra variables in its environment (the service roots of fakes). */
export async function startServer(home, extraEnv = {}) {
  const saved = Object.fromEntries(Object.keys(extraEnv).map((k) => [k, process.env[k]]))
  Object.assign(process.env, extraEnv)
  try {
    return await startBridge(home)
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k]
      else process.env[k] = v
    }
  }
}

/** Chromium in English with the clipboard open to the page. */
export async function launchBrowser() {
  const { browser, profile } = await launchShared()
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'])
  await browser.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  return { browser, profile }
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

/**
 * Starts the fake model server on a fixture object ({"responses": [...]}, served in order, the
 * last repeating) and resolves with its port once it listens. `stop` closes its input, which
 * ends it.
 */
export async function startFakeServer(dir, name, fixture) {
  const file = join(dir, `${name}.json`)
  await writeFile(file, JSON.stringify(fixture))
  return new Promise((resolve, reject) => {
    const child = spawn(fakeModelServer, [file], { stdio: ['pipe', 'pipe', 'inherit'] })
    const timer = setTimeout(() => reject(new Error('the fake model server did not start')), limit)
    child.once('error', reject)
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer)
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done()
          child.once('exit', done)
          child.stdin.end()
        })
      resolve({ port: JSON.parse(line).port, stop })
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
