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
import { shot } from './support.mjs'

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
  // The cookie from the first visit serves the front end's files; no token in the address.
  const response = await page.goto(`${origin}/settings`)
  assert.equal(response.status(), 200)
  assert.equal(await page.title(), 'ZEPT')
  await sidebar(page).locator('a.active[href="/settings"]').waitFor()
  await page.close()
})

test('the font lists keep only the families the browser finds, and every text keeps its face', async () => {
  const page = await browser.newPage()
  await page.goto(address)
  await sidebar(page).locator('a.active[href="/projects"]').waitFor()
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('DOM.enable')
  await cdp.send('CSS.enable')
  // The face of each text of the sidebar, the header, the toolbar and the buttons.
  const faces = async () => {
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 })
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '.zept-nav a, h1, p, button, select, input, .zept-count' })
    const found = []
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId })
      found.push(fonts.map((f) => f.familyName).join('+'))
    }
    return found
  }
  const lists = () =>
    page.evaluate(() => ['--zept-font-sans', '--zept-font-mono'].map((p) => getComputedStyle(document.documentElement).getPropertyValue(p).trim()))
  const kept = await lists()
  const keptFaces = await faces()
  // Icon buttons and empty paragraphs draw no text.
  assert.ok(keptFaces.filter(Boolean).length > 20, keptFaces.join(', '))
  // The lists as the style sheet writes them.
  await page.evaluate(() => ['--zept-font-sans', '--zept-font-mono'].forEach((p) => document.documentElement.style.removeProperty(p)))
  const written = await lists()
  assert.deepEqual(await faces(), keptFaces)
  // Each kept list is the written one less some of its families, and ends as it does.
  kept.forEach((list, i) => {
    const families = written[i].split(',').map((f) => f.trim().replace(/'/g, '"'))
    const left = list.split(',').map((f) => f.trim().replace(/'/g, '"'))
    assert.equal(left.at(-1), families.at(-1))
    assert.ok(left.every((f) => families.includes(f)), `${list} of ${written[i]}`)
  })
  await page.close()
})

test('the page calls commands and receives events through the bridge', async () => {
  const page = await browser.newPage()
  await page.goto(address)
  const result = await page.evaluate(async () => {
    // The page keeps the token for its tab; commands carry it in a header, the stream in its address.
    const token = sessionStorage.getItem('zept_token')
    const call = async (cmd, args) => {
      const res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'X-Zept-Token': token },
        body: JSON.stringify(args),
      })
      return { status: res.status, body: await res.json() }
    }
    const source = new EventSource(`/events?token=${token}`)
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
  await page.goto(address)
  await sidebar(page).waitFor()
  // The print page announces itself through the bridge as it loads: it has the token too, from
  // the copy of its opener's session storage that the browser gives a window it opens.
  await page.evaluate(() => {
    const source = new EventSource(`/events?token=${sessionStorage.getItem('zept_token')}`)
    window.__ready = new Promise((resolve) => source.addEventListener('print-ready', (e) => resolve(JSON.parse(e.data))))
    return new Promise((resolve) => source.addEventListener('open', resolve, { once: true }))
  })
  const popupOpened = page.waitForEvent('popup')
  await page.evaluate(() => {
    window.open('/print?label=print-1700000000000', '_blank', 'popup,width=900,height=700')
  })
  const popup = await popupOpened
  await popup.waitForLoadState()
  assert.equal(new URL(popup.url()).searchParams.get('label'), 'print-1700000000000')
  assert.equal(await page.evaluate(() => window.__ready), 'print-1700000000000')
  assert.equal(await popup.evaluate(() => sessionStorage.getItem('zept_token')), token)
  const listen = (p, url) =>
    p.evaluate((url) => {
      const source = new EventSource(`${url}${url.includes('?') ? '&' : '?'}token=${sessionStorage.getItem('zept_token')}`)
      window.__seen = []
      for (const name of ['e2e:to-label', 'e2e:to-all']) {
        source.addEventListener(name, (e) => window.__seen.push(`${name} ${e.data}`))
      }
      return new Promise((resolve) => source.addEventListener('open', resolve, { once: true }))
    }, url)
  await listen(page, '/events')
  await listen(popup, '/events?label=print-1700000000000')
  const sent = await page.evaluate(async () => {
    const headers = { 'X-Zept-Token': sessionStorage.getItem('zept_token') }
    const call = (cmd, args) =>
      fetch(`/ipc/${encodeURIComponent(cmd)}`, { method: 'POST', headers, body: JSON.stringify(args) }).then((r) => r.status)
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

// Another program's web server on a port of its own: it serves `html` and keeps the Cookie
// headers the browser sends it (cookies are not kept apart by port).
async function foreignServer(html) {
  const cookies = []
  const srv = http.createServer((req, res) => {
    if (req.headers.cookie) cookies.push(req.headers.cookie)
    res.setHeader('Content-Type', 'text/html')
    res.end(html)
  })
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve))
  const close = () => {
    srv.closeAllConnections()
    return new Promise((r) => srv.close(r))
  }
  return { url: `http://127.0.0.1:${srv.address().port}/`, cookies, close }
}

test('a page of another loopback port has the cookie but can neither run a command nor open an event stream', async () => {
  const page = await browser.newPage()
  await page.goto(address)
  await sidebar(page).waitFor()
  const foreign = await foreignServer('<!doctype html><title>other</title>')
  const other = await browser.newPage()
  try {
    await other.goto(foreign.url)
    // The other program received our cookie with its own page, and it is not the token.
    const cookie = foreign.cookies.find((c) => c.includes('zept_files='))
    assert.ok(cookie, `the browser sent no cookie of ours: ${JSON.stringify(foreign.cookies)}`)
    assert.ok(!cookie.includes(token), 'the cookie carries the token')
    const key = /zept_files=([0-9a-f]+)/.exec(cookie)[1]

    // In the browser, the other program's page tries a command and an event stream with the cookie.
    const tried = await other.evaluate(async (origin) => {
      const command = await fetch(`${origin}/ipc/plugin%3Aevent%7Cemit`, {
        method: 'POST',
        credentials: 'include',
        body: JSON.stringify({ event: 'e2e:foreign-page' }),
      }).then((r) => `read ${r.status}`, () => 'refused')
      const stream = await new Promise((resolve) => {
        const source = new EventSource(`${origin}/events`, { withCredentials: true })
        source.addEventListener('open', () => resolve('open'))
        source.addEventListener('error', () => resolve('refused'))
      })
      return { command, stream }
    }, origin)
    assert.deepEqual(tried, { command: 'refused', stream: 'refused' })

    // The program itself, with what it learned from the cookie, from outside the browser.
    const emit = '/ipc/plugin%3Aevent%7Cemit'
    const attempts = [
      ['the cookie, command', emit, { Cookie: cookie }, 'POST', '{"event":"e2e:foreign-program"}'],
      ['the cookie as the token, command', emit, { 'X-Zept-Token': key }, 'POST', '{"event":"e2e:foreign-program"}'],
      ['the cookie, stream', '/events', { Cookie: cookie }],
      ['the cookie as the token, stream', `/events?token=${key}`, {}],
    ]
    for (const [what, path, headers, method, body] of attempts) {
      const res = await rawRequest(path, headers, method, body)
      assert.equal(res.status, 403, what)
    }

    // Our own page, with the token in a header, works; the events it is sent arrive, and none of
    // the foreign attempts' did.
    const seen = await page.evaluate(async () => {
      const token = sessionStorage.getItem('zept_token')
      const source = new EventSource(`/events?token=${token}`)
      const seen = []
      for (const name of ['e2e:foreign-page', 'e2e:foreign-program', 'e2e:own']) source.addEventListener(name, () => seen.push(name))
      await new Promise((resolve) => source.addEventListener('open', resolve, { once: true }))
      const own = new Promise((resolve) => source.addEventListener('e2e:own', resolve, { once: true }))
      const res = await fetch('/ipc/plugin%3Aevent%7Cemit', {
        method: 'POST',
        headers: { 'X-Zept-Token': token },
        body: JSON.stringify({ event: 'e2e:own' }),
      })
      await own
      source.close()
      return { status: res.status, seen }
    })
    assert.deepEqual(seen, { status: 200, seen: ['e2e:own'] })
  } finally {
    await other.close()
    await page.close()
    await foreign.close()
  }
})

test('after the printed address is opened, neither the address bar nor the history holds the token', async () => {
  const page = await browser.newPage()
  await page.goto(address)
  await sidebar(page).locator('a.active[href="/projects"]').waitFor()
  assert.equal(page.url(), `${origin}/projects`)
  // The tab's history: the blank page it started with, then the app's entries, none with the token.
  await sidebar(page).locator('a[href="/settings"]').click()
  await page.waitForURL(`${origin}/settings`)
  assert.equal(await page.evaluate(() => history.length), 3)
  const entries = []
  for (const step of [() => page.goBack(), () => page.goBack(), () => page.goForward()]) {
    await step()
    entries.push(page.url())
  }
  assert.deepEqual(entries, [`${origin}/projects`, 'about:blank', `${origin}/projects`])

  // A reload keeps working: the page finds its token in the tab's session storage.
  const answers = []
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/ipc/')) answers.push(r.status())
  })
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname.startsWith('/ipc/') && r.status() === 200)
  await page.reload()
  await answered
  await sidebar(page).locator('a.active[href="/projects"]').waitFor()
  // Some commands fail on this machine (no credential store); none is refused for want of the token.
  assert.deepEqual(answers.filter((s) => s === 403), [])
  assert.ok(!page.url().includes('token'))
  await page.close()
})

test('a page of another origin cannot frame the app', async () => {
  const direct = await rawRequest('/projects', { 'X-Zept-Token': token })
  assert.equal(direct.headers['x-frame-options'], 'DENY')
  assert.match(direct.headers['content-security-policy'], /frame-ancestors 'none'/)

  const page = await browser.newPage()
  await page.goto(address)
  await sidebar(page).waitFor()
  const foreign = await foreignServer(
    `<!doctype html><title>other</title><p>framing</p><iframe id="app" src="${origin}/projects" width="800" height="500"></iframe>`,
  )
  const other = await browser.newPage()
  try {
    const refused = other.waitForEvent('console', (m) => /frame-ancestors|X-Frame-Options/i.test(m.text()))
    await other.goto(foreign.url)
    await refused
    const frame = other.frames().find((f) => f !== other.mainFrame())
    assert.ok(frame)
    // The frame holds Chromium's blocked page, never ours.
    assert.ok(!frame.url().startsWith(origin), frame.url())
    assert.equal(await frame.locator('.zept-nav').count(), 0)
    await shot(other, 'framed-by-another-origin')
  } finally {
    await other.close()
    await page.close()
    await foreign.close()
  }
})
