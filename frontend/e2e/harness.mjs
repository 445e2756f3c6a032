// What the run and activity suites add to the shared end-to-end support: calls to the bridge
// from outside the browser, the fake model server on a fixture of several answers, and an HTTPS
// update server.
import { execFile, spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import https from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { promisify } from 'node:util'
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

/**
 * An HTTPS update server with a certificate of its own (made in `dir`), offering `version` until
 * `offer` changes it, or answering 404 for its release manifest while `offer(null)`. `env` points
 * the bridge's updater at it; `stop` ends it.
 */
export async function startUpdateServer(dir, version = '0.3.3') {
  const key = join(dir, 'key.pem')
  const cert = join(dir, 'cert.pem')
  await promisify(execFile)('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  ])
  let offered = version
  const srv = https.createServer({ key: await readFile(key), cert: await readFile(cert) }, (req, res) => {
    if (offered === null) {
      res.statusCode = 404
      return res.end('Not Found')
    }
    res.setHeader('Content-Type', 'application/json')
    res.end(
      JSON.stringify({
        version: offered,
        notes: 'Faster start-up.\nA new guide.',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { 'linux-x86_64': { url: 'https://127.0.0.1:1/zept.tar.gz', signature: 'c2lnbmF0dXJl' } },
      }),
    )
  })
  await new Promise((r) => srv.listen(0, '127.0.0.1', r))
  return {
    env: {
      ZEPT_UPDATER_ENDPOINT: `https://127.0.0.1:${srv.address().port}/alpha/latest.json`,
      ZEPT_UPDATER_CA_FILE: cert,
      ZEPT_UPDATER_PUBKEY: 'RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3',
    },
    offer: (next) => (offered = next),
    async stop() {
      srv.closeAllConnections()
      await new Promise((r) => srv.close(r))
    },
  }
}
