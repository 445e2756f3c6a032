// The desktop window's transport: the script message handler "zept" answers
// each command with {ok: value} or {err: text}, and the window delivers
// events by calling the global function __zeptEvent.
import { describe, expect, it, vi } from 'vitest'
import { createBridge, errorText, type BridgeHost } from '../../src/bridge'

function fakeWindow(answer: (message: { cmd: string; args: Record<string, unknown> }) => unknown, label?: unknown) {
  const posted: { cmd: string; args: Record<string, unknown> }[] = []
  const fetch = vi.fn()
  const host = {
    fetch,
    ...(label === undefined ? {} : { __zeptWindowLabel: label }),
    webkit: {
      messageHandlers: {
        zept: {
          postMessage: async (message: { cmd: string; args: Record<string, unknown> }) => {
            posted.push(message)
            return answer(message)
          },
        },
      },
    },
  } as unknown as BridgeHost
  return { host, posted, fetch }
}

describe('window transport: commands', () => {
  it('posts {cmd, args} and resolves with the ok value, whatever JSON it is', async () => {
    const values: Record<string, unknown> = { a: [1, 2], b: null, c: false, d: 0, e: '', f: { x: 1 } }
    const { host, posted, fetch } = fakeWindow(({ args }) => ({ ok: values[args.which as string] }))
    const bridge = createBridge(host)
    expect(bridge.transport).toBe('window')
    for (const [which, value] of Object.entries(values)) {
      await expect(bridge.invoke('get_thing', { which })).resolves.toEqual(value)
    }
    expect(posted[0]).toEqual({ cmd: 'get_thing', args: { which: 'a' } })
    expect(fetch).not.toHaveBeenCalled()
  })

  it('sends an empty object when a command takes no arguments', async () => {
    const { host, posted } = fakeWindow(() => ({ ok: [] }))
    await createBridge(host).invoke('list_runs')
    expect(posted[0]).toEqual({ cmd: 'list_runs', args: {} })
  })

  it.each([
    ['an err reply', { err: 'validation error: name must not be empty' }, 'validation error: name must not be empty'],
    ['an err reply next to ok', { ok: 1, err: 'storage error: disk full' }, 'storage error: disk full'],
    ['a reply without ok or err', {}, 'Malformed reply to save from the desktop window'],
    ['a bare value', 'yes', 'Malformed reply to save from the desktop window'],
    ['no reply', undefined, 'Malformed reply to save from the desktop window'],
  ])('rejects %s with an Error holding the text', async (_what, reply, message) => {
    const { host } = fakeWindow(() => reply)
    const failure = await createBridge(host)
      .invoke('save')
      .catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(Error)
    expect(errorText(failure)).toBe(message)
  })

  it('turns a failure of the message handler itself into an Error', async () => {
    const { host } = fakeWindow(() => {
      throw 'handler gone'
    })
    await expect(createBridge(host).invoke('save')).rejects.toThrow('handler gone')
  })

  it('passes module commands through the same handler', async () => {
    const { host, posted } = fakeWindow(() => ({ ok: null }))
    await createBridge(host).emit('print-ready', { label: 'print-1' })
    expect(posted[0]).toEqual({ cmd: 'plugin:event|emit', args: { event: 'print-ready', payload: { label: 'print-1' } } })
  })
})

describe('window transport: events', () => {
  it('installs __zeptEvent once and dispatches by name', () => {
    const { host } = fakeWindow(() => ({ ok: null }))
    const bridge = createBridge(host)
    const requests: unknown[] = []
    const updates: unknown[] = []
    bridge.listen('permission:request', (e) => requests.push(e))
    const installed = (host as { __zeptEvent?: unknown }).__zeptEvent
    bridge.listen('app:update-progress', (e) => updates.push(e.payload))
    expect((host as { __zeptEvent?: unknown }).__zeptEvent).toBe(installed)

    const send = installed as (name: string, payload: unknown) => void
    send('permission:request', { requestId: 'q1', runId: 'r1', tool: 'shell_execute', args: { command: 'ls' } })
    send('app:update-progress', { downloadedBytes: 10, totalBytes: 100, percent: 10 })
    send('unheard', 1)
    expect(requests).toEqual([
      {
        event: 'permission:request',
        payload: { requestId: 'q1', runId: 'r1', tool: 'shell_execute', args: { command: 'ls' } },
      },
    ])
    expect(updates).toEqual([{ downloadedBytes: 10, totalBytes: 100, percent: 10 }])
  })

  it('keeps delivering to other listeners when one unsubscribes or throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { host } = fakeWindow(() => ({ ok: null }))
    const bridge = createBridge(host)
    const got: string[] = []
    bridge.once('e', () => got.push('once'))
    bridge.listen('e', () => {
      throw new Error('listener bug')
    })
    const unlisten = bridge.listen('e', () => got.push('kept'))
    const send = (host as { __zeptEvent?: (n: string, p: unknown) => void }).__zeptEvent!
    send('e', null)
    send('e', null)
    unlisten()
    unlisten()
    send('e', null)
    expect(got).toEqual(['once', 'kept', 'kept'])
    expect(error).toHaveBeenCalled()
    error.mockRestore()
  })
})

describe('window transport: the window label', () => {
  it.each([
    [undefined, 'main'],
    ['main', 'main'],
    ['print-1700000000000', 'print-1700000000000'],
    ['', 'main'],
    [42, 'main'],
  ])('a page whose window script set %j is the window %j', (set, label) => {
    const { host } = fakeWindow(() => ({ ok: null }), set)
    expect(createBridge(host).windowLabel).toBe(label)
  })
})

describe('window transport: the edit menu', () => {
  it('names it through the handler there at start, whatever the engine hands out later', () => {
    const told: unknown[] = []
    const later: unknown[] = []
    const first = { postMessage: (m: unknown) => told.push(m) }
    let accesses = 0
    const handlers = {
      zept: { postMessage: async () => ({ ok: null }) },
      // As the engine does: a later access may give a new object, without the window's key.
      get zeptEditMenu() {
        return accesses++ === 0 ? first : { postMessage: (m: unknown) => later.push(m) }
      },
    }
    const bridge = createBridge({ webkit: { messageHandlers: handlers } } as unknown as BridgeHost)
    bridge.nameEditMenu({ cut: 'Cắt' })
    bridge.nameEditMenu({ cut: 'Cut' })
    expect(told).toEqual([{ texts: { cut: 'Cắt' } }, { texts: { cut: 'Cut' } }])
    expect(later).toEqual([])
  })

  it('does nothing in a browser', () => {
    const fetch = vi.fn()
    createBridge({ fetch, location: { search: '' }, history: { replaceState() {} } } as unknown as BridgeHost).nameEditMenu({ cut: 'Cut' })
    expect(fetch).not.toHaveBeenCalled()
  })
})
