// The hand-over to a print window when making the window is slow: the wait for the window's
// "print-ready" counts from when the window is there, not from the click.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const calls: Array<{ cmd: string; args?: unknown }> = []
const handlers = new Map<string, (e: { payload: unknown }) => void>()
let finishCreate: () => void = () => {}

vi.mock('../../../src/bridge', () => ({
  subscribed: () => Promise.resolve(),
  listen: (event: string, handler: (e: { payload: unknown }) => void) => {
    handlers.set(event, handler)
    return () => handlers.delete(event)
  },
  emitTo: (target: string, event: string, payload: unknown) => {
    calls.push({ cmd: `emitTo ${target} ${event}`, args: payload })
    return Promise.resolve()
  },
  invoke: (cmd: string, args?: unknown) => {
    calls.push({ cmd, args })
    return new Promise<void>((resolve) => (finishCreate = resolve))
  },
}))

const { openPrintWindow } = await import('../../../src/components/preview/printWindow')
const { PRINT_WAIT_MS } = await import('../../../src/components/preview/previewRules')

describe('openPrintWindow', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    calls.length = 0
    handlers.clear()
  })
  afterEach(() => vi.useRealTimers())

  it('waits for the window that took longer than the limit to be made, then hands it the document', async () => {
    const printed = openPrintWindow('# Report', 'report.md')
    await vi.advanceTimersByTimeAsync(PRINT_WAIT_MS * 2)
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:webview|create_webview_window'])
    finishCreate()
    await vi.advanceTimersByTimeAsync(PRINT_WAIT_MS - 1)
    const label = (calls[0].args as { options: { label: string } }).options.label
    handlers.get('print-ready')!({ payload: label })
    await expect(printed).resolves.toBe(label)
    expect(calls[1]).toMatchObject({ cmd: `emitTo ${label} print-document`, args: { content: '# Report', title: 'report.md' } })
  })

  it('gives up when the window made says nothing within the limit', async () => {
    const printed = openPrintWindow('# Report', 'report.md')
    const failed = expect(printed).rejects.toThrow('Print window did not become ready in time.')
    await vi.advanceTimersByTimeAsync(0)
    finishCreate()
    await vi.advanceTimersByTimeAsync(PRINT_WAIT_MS)
    await failed
    expect(handlers.has('print-ready')).toBe(false)
  })
})
