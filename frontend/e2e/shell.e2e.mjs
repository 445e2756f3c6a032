// End-to-end tests of the front end against the real back end: `zept --serve` with a home
// folder of its own, driven through Debian's Chromium. Run as
//   ZEPT_BINARY=/path/to/zept node --test shell.e2e.mjs
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import http from 'node:http'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

const binary = process.env.ZEPT_BINARY
const chromiumPath = process.env.ZEPT_CHROMIUM ?? '/usr/bin/chromium'
const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
]

// The suite's one time limit, for every wait below (the server's start, each page action). It is
// there to end a hung test, so a busy machine meets it with room to spare.
const limit = 60_000

let home
let profile
let server
let address
let origin
let token
let browser

// Starts the bridge and reads the address from its first line of output.
function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--serve'], {
      env: { ...process.env, HOME: home, NO_COLOR: '1' },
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
      resolve({ child, line })
    })
  })
}

// A request from outside the browser, with full control of its headers.
function rawRequest(path, headers = {}, method = 'GET', body = undefined) {
  const url = new URL(path, origin)
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = ''
      res.setEncoding('utf8')
      res.on('data', (chunk) => (text += chunk))
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }))
    })
    req.on('error', reject)
    if (body !== undefined) req.write(body)
    req.end()
  })
}

before(async () => {
  assert.ok(binary, 'ZEPT_BINARY names the zept executable')
  home = await mkdtemp(join(tmpdir(), 'zept-e2e-home-'))
  profile = await mkdtemp(join(tmpdir(), 'zept-e2e-chromium-'))
  const started = await startServer()
  server = started.child
  address = started.line
  const url = new URL(address)
  origin = url.origin
  token = url.searchParams.get('token')
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
  })
  browser.setDefaultTimeout(limit)
  browser.setDefaultNavigationTimeout(limit)
})

after(async () => {
  await browser?.close()
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve))
    server.kill('SIGTERM')
    await ended
  }
  await rm(home, { recursive: true, force: true })
  await rm(profile, { recursive: true, force: true })
})

const sidebar = (page) => page.locator('.zept-nav')

test('the printed address carries a 256-bit token on the loopback address', () => {
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/)
})

test('the page loads in Vietnamese, switches to English, and keeps it after a reload', async () => {
  const page = await browser.newPage()
  await page.goto(address)
  assert.equal(await page.title(), 'ZEPT')
  const nav = sidebar(page)
  await nav.getByText('Dự án').waitFor()
  for (const label of ['Dự án', 'Lịch sử', 'Cài đặt']) {
    assert.equal(await nav.getByText(label, { exact: true }).count(), 1, label)
  }
  await page.getByRole('button', { name: 'EN', exact: true }).click()
  await nav.getByText('Projects', { exact: true }).waitFor()
  for (const label of ['Projects', 'History', 'Settings']) {
    assert.equal(await nav.getByText(label, { exact: true }).count(), 1, label)
  }
  await page.reload()
  await nav.getByText('Settings', { exact: true }).waitFor()
  assert.equal(await nav.getByText('Cài đặt', { exact: true }).count(), 0)
  await page.close()
})

test('a route address loaded directly yields the page', async () => {
  const page = await browser.newPage()
  // The cookie from the first visit authorises the request; no token in the address.
  const response = await page.goto(`${origin}/settings`)
  assert.equal(response.status(), 200)
  assert.equal(await page.title(), 'ZEPT')
  await sidebar(page).locator('a.active[href="/settings"]').waitFor()
  await page.close()
})

test('the page calls commands and receives events through the bridge', async () => {
  const page = await browser.newPage()
  await page.goto(`${origin}/projects`)
  const result = await page.evaluate(async () => {
    const call = async (cmd, args) => {
      const res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, { method: 'POST', body: JSON.stringify(args) })
      return { status: res.status, body: await res.json() }
    }
    const source = new EventSource('/events')
    const event = new Promise((resolve) => source.addEventListener('e2e:ping', (e) => resolve(JSON.parse(e.data))))
    await new Promise((resolve) => source.addEventListener('open', resolve, { once: true }))
    const version = await call('plugin:app|version', {})
    const refused = await call('plugin:window|set_title', { title: 'x' })
    const emitted = await call('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1 } })
    const delivered = await event
    source.close()
    return { version, refused, emitted, delivered }
  })
  assert.deepEqual(result, {
    version: { status: 200, body: '0.3.3' },
    refused: { status: 400, body: 'Command plugin:window|set_title not allowed by ACL' },
    emitted: { status: 200, body: null },
    delivered: { n: 1 },
  })
  await page.close()
})

test('requests without the token, or from a foreign origin, are refused', async () => {
  const host = new URL(origin).host
  const cases = [
    { what: 'no token', path: '/', headers: {} },
    { what: 'wrong token', path: `/?token=${'0'.repeat(64)}`, headers: {} },
    { what: 'no token for a command', path: '/ipc/plugin%3Aapp%7Cversion', headers: {}, method: 'POST', body: '{}' },
    { what: 'foreign origin', path: '/ipc/plugin%3Aapp%7Cversion', headers: { Origin: 'http://evil.example', 'X-Zept-Token': token }, method: 'POST', body: '{}' },
    { what: 'foreign host', path: '/', headers: { Host: `evil.example:${new URL(origin).port}`, 'X-Zept-Token': token } },
  ]
  for (const c of cases) {
    const res = await rawRequest(c.path, c.headers, c.method, c.body)
    assert.equal(res.status, 403, c.what)
    assert.equal(res.headers['set-cookie'], undefined, c.what)
  }
  const allowed = await rawRequest('/', { Host: host, 'X-Zept-Token': token })
  assert.equal(allowed.status, 200)

  // A page on another loopback port is the same site, so the browser sends the bridge's cookie
  // with its request; the Origin header is what gives it away. Whether the command ran shows on
  // the event stream: the foreign page's event must not arrive, the one sent after it must.
  const stream = await new Promise((resolve, reject) => {
    http.get(new URL('/events', origin), { headers: { 'X-Zept-Token': token } }, resolve).on('error', reject)
  })
  stream.setEncoding('utf8')
  let seen = ''
  let notify = () => {}
  stream.on('data', (chunk) => {
    seen += chunk
    notify()
  })
  const arrived = (text) =>
    new Promise((resolve) => {
      notify = () => seen.includes(text) && resolve()
      notify()
    })
  await arrived(': connected\n\n')
  const foreign = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html')
    res.end('<!doctype html><title>other</title>')
  })
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve))
  const page = await browser.newPage()
  try {
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`)
    const outcome = await page.evaluate(
      (url) =>
        fetch(url, { method: 'POST', body: JSON.stringify({ event: 'e2e:foreign' }), credentials: 'include' })
          .then((r) => `read ${r.status}`)
          .catch(() => 'refused'),
      `${origin}/ipc/plugin%3Aevent%7Cemit`,
    )
    assert.equal(outcome, 'refused')
    const after = await rawRequest('/ipc/plugin%3Aevent%7Cemit', { 'X-Zept-Token': token }, 'POST', '{"event":"e2e:after"}')
    assert.equal(after.status, 200)
    await arrived('event: e2e:after\n')
    assert.ok(!seen.includes('e2e:foreign'), 'the foreign page emitted an event through the bridge')
  } finally {
    stream.destroy()
    await page.close()
    foreign.close()
  }
})

// What the bridge client does for a print window in a browser: the page opens it with its label
// in the address, the new page streams the events of that label, and an event sent to the label
// reaches it and not the page that opened it; an event sent to all reaches both. The test's own
// event names: the print page announces itself with "print-ready" as it loads, at a moment of its own.
test('a page opened as a window gets the events sent to its label only', async () => {
  const page = await browser.newPage()
  await page.goto(`${origin}/projects`)
  const popupOpened = page.waitForEvent('popup')
  await page.evaluate(() => {
    window.open('/print?label=print-1700000000000', '_blank', 'popup,width=900,height=700')
  })
  const popup = await popupOpened
  await popup.waitForLoadState()
  assert.equal(new URL(popup.url()).searchParams.get('label'), 'print-1700000000000')
  const listen = (p, url) =>
    p.evaluate((url) => {
      const source = new EventSource(url)
      window.__seen = []
      for (const name of ['e2e:to-label', 'e2e:to-all']) {
        source.addEventListener(name, (e) => window.__seen.push(`${name} ${e.data}`))
      }
      return new Promise((resolve) => source.addEventListener('open', resolve, { once: true }))
    }, url)
  await listen(page, '/events')
  await listen(popup, '/events?label=print-1700000000000')
  const sent = await page.evaluate(async () => {
    const call = (cmd, args) =>
      fetch(`/ipc/${encodeURIComponent(cmd)}`, { method: 'POST', body: JSON.stringify(args) }).then((r) => r.status)
    return [
      await call('plugin:event|emit_to', { target: 'print-1700000000000', event: 'e2e:to-label', payload: { n: 1 } }),
      await call('plugin:event|emit', { event: 'e2e:to-all', payload: 'print-1700000000000' }),
    ]
  })
  assert.deepEqual(sent, [200, 200])
  const seen = (p, count) => p.waitForFunction((count) => window.__seen.length >= count, count).then(() => p.evaluate(() => window.__seen))
  assert.deepEqual(await seen(popup, 2), ['e2e:to-label {"n":1}', 'e2e:to-all "print-1700000000000"'])
  assert.deepEqual(await seen(page, 1), ['e2e:to-all "print-1700000000000"'])
  await popup.close()
  await page.close()
})
