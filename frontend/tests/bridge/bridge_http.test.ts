// The browser transport against a loopback server that speaks the test
// bridge's protocol: POST /ipc/<command>, 200 with the JSON answer, 400 with
// the error text as a JSON string. Requests go out through the page's own
// fetch over real HTTP; only the event stream is a stand-in, as the page's
// environment has no EventSource.
import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createBridge, MAIN_WINDOW_LABEL, type BridgeHost } from '../../src/bridge'

interface Seen {
  method: string
  url: string
  contentType: string | undefined
  cookie: string | undefined
  window: string | string[] | undefined
  token: string | string[] | undefined
  body: string
}

let server: Server
let seen: Seen[] = []

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let data = ''
    req.on('data', (chunk) => (data += chunk))
    req.on('end', () => resolve(data))
  })
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const body = await readBody(req)
    seen.push({
      method: req.method ?? '',
      url: req.url ?? '',
      contentType: req.headers['content-type'],
      cookie: req.headers.cookie,
      window: req.headers['x-zept-window'],
      token: req.headers['x-zept-token'],
      body,
    })
    if (req.method === 'GET' && req.url === '/?token=t0k3n') {
      res.writeHead(200, { 'Set-Cookie': 'zept_session=s1; HttpOnly; Path=/; SameSite=Strict', 'Content-Type': 'text/html' })
      return res.end('<!doctype html>')
    }
    const command = decodeURIComponent((req.url ?? '').replace(/^\/ipc\//, ''))
    const reply = (status: number, text: string, type = 'application/json') => {
      res.writeHead(status, { 'Content-Type': type })
      res.end(text)
    }
    switch (command) {
      case 'list_projects':
        return reply(200, JSON.stringify([{ id: 'p1', name: 'Ledger' }]))
      case 'echo':
        return reply(200, body)
      case 'get_default_model_profile':
        return reply(200, 'null')
      case 'get_project_detail':
        return reply(400, JSON.stringify('not found: project p9'))
      case 'bad_error_body':
        return reply(400, 'plain words', 'text/plain')
      case 'forbidden':
        return reply(403, 'invalid token', 'text/plain')
      case 'broken':
        return reply(200, '{"half":')
      case 'plugin:dialog|open':
        return reply(200, JSON.stringify('/home/u/My Files'))
      default:
        return reply(404, '')
    }
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  // The page as the test server serves it: same origin as /ipc and /events.
  ;(window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL(`http://127.0.0.1:${port}/projects`)
})

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())))

beforeEach(() => {
  seen = []
})

const httpBridge = () => createBridge({ fetch: window.fetch.bind(window) } as BridgeHost)

describe('browser transport: commands', () => {
  it('posts the arguments as JSON to /ipc/<command> and resolves with the answer', async () => {
    const bridge = httpBridge()
    expect(bridge.transport).toBe('http')
    await expect(bridge.invoke('list_projects')).resolves.toEqual([{ id: 'p1', name: 'Ledger' }])
    await expect(bridge.invoke('echo', { projectId: 'p1', allow: true, n: null })).resolves.toEqual({
      projectId: 'p1',
      allow: true,
      n: null,
    })
    expect(seen[0]).toMatchObject({ method: 'POST', url: '/ipc/list_projects', body: '{}' })
    expect(seen[0].contentType).toMatch(/^application\/json/)
  })

  it('sends the session cookie that the first page load received', async () => {
    await window.fetch('/?token=t0k3n')
    seen = []
    await httpBridge().invoke('list_projects')
    expect(seen[0].cookie).toContain('zept_session=s1')
    expect(document.cookie).not.toContain('zept_session')
  })

  it('resolves with null when the answer is null', async () => {
    await expect(httpBridge().invoke('get_default_model_profile')).resolves.toBeNull()
  })

  it('carries module command names through the path intact', async () => {
    await expect(httpBridge().invoke('plugin:dialog|open', { options: { directory: true } })).resolves.toBe(
      '/home/u/My Files',
    )
    expect(decodeURIComponent(seen[0].url)).toBe('/ipc/plugin:dialog|open')
  })

  it.each([
    ['get_project_detail', 'not found: project p9'],
    ['bad_error_body', 'plain words'],
    ['forbidden', 'Command forbidden failed with HTTP status 403 Forbidden: invalid token'],
    ['missing_command', 'Command missing_command failed with HTTP status 404 Not Found'],
    ['broken', 'Malformed answer to broken: not JSON'],
  ])('rejects %s with an Error that says %j', async (cmd, message) => {
    const failure = await httpBridge()
      .invoke(cmd)
      .then(
        () => null,
        (e: unknown) => e,
      )
    expect(failure).toBeInstanceOf(Error)
    expect((failure as Error).message).toBe(message)
  })

  it('rejects with a clear message when the server cannot be reached', async () => {
    const host = { fetch: () => Promise.reject(new TypeError('Failed to fetch')) } as unknown as BridgeHost
    await expect(createBridge(host).invoke('list_runs')).rejects.toThrow(
      'Cannot reach the ZEPT back end for list_runs: Failed to fetch',
    )
  })
})

/** Stands in for the browser's EventSource: records its address and listeners. */
class FakeEventSource {
  static instances: FakeEventSource[] = []
  listeners = new Map<string, ((e: { data: string }) => void)[]>()
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this)
  }
  addEventListener(name: string, fn: (e: { data: string }) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn])
  }
  send(name: string, data: string) {
    for (const fn of this.listeners.get(name) ?? []) fn({ data })
  }
}

describe('browser transport: events', () => {
  beforeEach(() => {
    FakeEventSource.instances = []
  })

  const eventBridge = () =>
    createBridge({ fetch: window.fetch.bind(window), EventSource: FakeEventSource } as unknown as BridgeHost)

  it('opens one stream on /events and dispatches each named event to its listeners', () => {
    const bridge = eventBridge()
    const runEvents: unknown[] = []
    const streams: unknown[] = []
    bridge.listen('run:event', (e) => runEvents.push(e))
    bridge.listen('run:stream', (e) => streams.push(e.payload))
    bridge.listen('run:stream', (e) => streams.push(e.payload))

    expect(FakeEventSource.instances).toHaveLength(1)
    const source = FakeEventSource.instances[0]
    expect(source.url).toBe('/events')
    // One EventSource listener per name, however many page listeners share it.
    expect(source.listeners.get('run:stream')).toHaveLength(1)

    source.send('run:event', '{"runId":"r1","sequence":1}')
    source.send('run:stream', '"chunk"')
    source.send('app:update-ready', 'null')
    expect(runEvents).toEqual([{ event: 'run:event', payload: { runId: 'r1', sequence: 1 } }])
    expect(streams).toEqual(['chunk', 'chunk'])
  })

  it('is subscribed once the server has answered the stream, not before', async () => {
    const bridge = eventBridge()
    await expect(bridge.subscribed()).resolves.toBeUndefined() // nothing listened to yet
    bridge.listen('print-document', () => {})
    let done = false
    const ready = bridge.subscribed().then(() => (done = true))
    await new Promise((r) => setTimeout(r, 0))
    expect(done).toBe(false)
    FakeEventSource.instances[0].send('open', '')
    await ready
    expect(done).toBe(true)
  })

  it('stops delivering after unlisten and after the first delivery for once', () => {
    const bridge = eventBridge()
    const got: string[] = []
    const unlisten = bridge.listen<string>('x', (e) => got.push('listen:' + e.payload))
    bridge.once<string>('x', (e) => got.push('once:' + e.payload))
    const source = FakeEventSource.instances[0]
    source.send('x', '"1"')
    unlisten()
    source.send('x', '"2"')
    expect(got).toEqual(['listen:1', 'once:1'])
  })

  it('drops an event whose data is not JSON and keeps the stream going', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const bridge = eventBridge()
    const got: unknown[] = []
    bridge.listen('x', (e) => got.push(e.payload))
    const source = FakeEventSource.instances[0]
    source.send('x', 'not json')
    source.send('x', '{"ok":1}')
    expect(got).toEqual([{ ok: 1 }])
    expect(error).toHaveBeenCalledOnce()
    error.mockRestore()
  })

  it('sends emit and emitTo through the module commands', async () => {
    const bridge = eventBridge()
    seen = []
    await bridge.emitTo('print-1700000000000', 'print-document', { html: '<p>x</p>' }).catch(() => {})
    expect(decodeURIComponent(seen[0].url)).toBe('/ipc/plugin:event|emit_to')
    expect(JSON.parse(seen[0].body)).toEqual({
      target: 'print-1700000000000',
      event: 'print-document',
      payload: { html: '<p>x</p>' },
    })
  })
})

describe('browser transport: windows', () => {
  beforeEach(() => {
    FakeEventSource.instances = []
  })

  const pageAt = (search: string | undefined, open = vi.fn((): unknown => ({}))) => {
    const host = {
      fetch: window.fetch.bind(window),
      EventSource: FakeEventSource,
      open,
      ...(search === undefined ? {} : { location: { search } }),
    } as unknown as BridgeHost
    return { bridge: createBridge(host), open }
  }

  it.each([
    [undefined, MAIN_WINDOW_LABEL, '/events'],
    ['', MAIN_WINDOW_LABEL, '/events'],
    ['?label=print-1700000000000&x=1', 'print-1700000000000', '/events?label=print-1700000000000'],
    ['?label=main', MAIN_WINDOW_LABEL, '/events'],
    ['?label=a%20b', MAIN_WINDOW_LABEL, '/events'],
    ['?label=', MAIN_WINDOW_LABEL, '/events'],
  ])('a page at %j is the window %j and streams its events from %j', async (search, label, stream) => {
    const { bridge } = pageAt(search)
    expect(bridge.windowLabel).toBe(label)
    bridge.listen('print-document', () => {})
    expect(FakeEventSource.instances.map((s) => s.url)).toEqual([stream])
    seen = []
    await bridge.invoke('echo', {})
    expect(seen[0].window).toBe(label)
  })

  it('opens a window as a browser window at its page with the label in the address', async () => {
    const { bridge, open } = pageAt('')
    seen = []
    const options = { label: 'print-1700000000000', url: '/print', title: 'Print — a.md', width: 900, height: 700 }
    await expect(
      bridge.invoke('plugin:webview|create_webview_window', { options: { ...options, center: true, focus: true } }),
    ).resolves.toBeNull()
    await bridge.invoke('plugin:webview|create_webview_window', { label: 'w1', url: 'index.html' })
    await bridge.invoke('plugin:webview|create_webview_window', { options: { label: 'w2', url: 'settings?tab=a' } })
    expect(open.mock.calls).toEqual([
      ['/print?label=print-1700000000000', '_blank', 'popup,width=900,height=700'],
      ['/?label=w1', '_blank', 'popup'],
      ['/settings?tab=a&label=w2', '_blank', 'popup'],
    ])
    expect(seen).toEqual([])
  })

  it.each([
    [{ options: { url: '/print' } }, 'window labels may only hold letters, digits, `-`, `/`, `:` and `_`'],
    [{ options: { label: 'print 1', url: '/print' } }, 'window labels may only hold letters, digits, `-`, `/`, `:` and `_`'],
    [{ options: { label: 'w', url: 'https://example.com/' } }, 'only pages of the application can be opened: https://example.com/'],
    [{ options: { label: 'w', url: '//example.com/' } }, 'only pages of the application can be opened: //example.com/'],
    [{ options: { label: 'w', url: 'javascript:alert(1)' } }, 'only pages of the application can be opened: javascript:alert(1)'],
  ])('refuses to open %j', async (args, message) => {
    const { bridge, open } = pageAt('')
    await expect(bridge.invoke('plugin:webview|create_webview_window', args)).rejects.toThrow(message)
    expect(open).not.toHaveBeenCalled()
  })

  it('fails when the browser does not open the window', async () => {
    const { bridge } = pageAt('', vi.fn((): unknown => null))
    await expect(
      bridge.invoke('plugin:webview|create_webview_window', { options: { label: 'print-1', url: '/print' } }),
    ).rejects.toThrow('Failed to open window print-1: the browser did not open it')
  })
})

describe('browser transport: the token', () => {
  beforeEach(() => {
    FakeEventSource.instances = []
  })

  /** A page at `pathname` + `search` + `hash` with a session storage and a history of its own. */
  const pageAt = (pathname: string, search: string, stored: Record<string, string> = {}, hash = '') => {
    const storage = new Map(Object.entries(stored))
    const replaced: unknown[][] = []
    const host = {
      fetch: window.fetch.bind(window),
      EventSource: FakeEventSource,
      location: { pathname, search, hash },
      sessionStorage: { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => storage.set(k, v) },
      history: { state: { back: null }, replaceState: (...args: unknown[]) => replaced.push(args) },
    } as unknown as BridgeHost
    return { bridge: createBridge(host), storage, replaced }
  }

  it.each([
    ['/', '?token=t0k3n', '', '/'],
    ['/projects/p1', '?q=Listed%2007&token=t0k3n&x', '#files', '/projects/p1?q=Listed%2007&x#files'],
    ['/print', '?label=print-1&token=t0k3n', '', '/print?label=print-1'],
  ])('at %s%s keeps the token for the tab and takes it out of the address', async (pathname, search, hash, address) => {
    const { bridge, storage, replaced } = pageAt(pathname, search, {}, hash)
    expect(storage.get('zept_token')).toBe('t0k3n')
    expect(replaced).toEqual([[{ back: null }, '', address]])
    seen = []
    await bridge.invoke('echo', {})
    expect(seen[0].token).toBe('t0k3n')
  })

  it('finds the token in session storage after a reload, and sends it with commands and the stream', async () => {
    const { bridge, replaced } = pageAt('/print', '?label=print-1', { zept_token: 'kept' })
    expect(replaced).toEqual([])
    seen = []
    await bridge.invoke('echo', {})
    expect(seen[0].token).toBe('kept')
    bridge.listen('print-document', () => {})
    expect(FakeEventSource.instances.map((s) => s.url)).toEqual(['/events?token=kept&label=print-1'])
  })

  it('sends no token when the page has none', async () => {
    const { bridge } = pageAt('/settings', '')
    seen = []
    await bridge.invoke('echo', {})
    expect(seen[0].token).toBeUndefined()
    bridge.listen('x', () => {})
    expect(FakeEventSource.instances.map((s) => s.url)).toEqual(['/events'])
  })
})
