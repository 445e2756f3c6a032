// The frame in the desktop window: a permission request that arrives while the page is still
// starting, before the dialogs (which the frame mounts once its first view is painted) are there.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { createMemoryHistory } from 'vue-router'
import App from '../../src/App.vue'
import { createAppRouter } from '../../src/router'

type Host = { webkit?: unknown; __zeptEvent?: (name: string, payload: unknown) => void }
const host = window as unknown as Host
const calls: string[] = []

let app: VueApp | null = null
let root: HTMLElement

beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }))
  // The window's message handler: every command answers nothing but these two.
  host.webkit = {
    messageHandlers: {
      zept: {
        postMessage: async ({ cmd }: { cmd: string }) => {
          calls.push(cmd)
          if (cmd === 'list_runs') return { ok: [{ id: 'run-1', input: 'Tidy the ledger\nand more' }] }
          if (cmd === 'get_runtime_status') return { ok: { version: '0.0.0' } }
          return { ok: null }
        },
      },
    },
  }
})

afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
  vi.unstubAllGlobals()
})

const dialog = () => document.querySelector('[role="dialog"][aria-labelledby="zept-permission-title"]')

describe('the frame', () => {
  it('shows a permission request that came before the dialogs had mounted', async () => {
    root = document.createElement('div')
    document.body.appendChild(root)
    const router = createAppRouter(createMemoryHistory())
    await router.push('/projects')
    app = createApp(App).use(createPinia()).use(router)
    app.mount(root)
    // At once, in the same turn as the mount: the dialogs come only after the first paint.
    expect(document.querySelector('[role="dialog"]')).toBeNull()
    host.__zeptEvent!('permission:request', { requestId: 'req-1', runId: 'run-1', tool: 'filesystem_write', args: { path: 'ledger.csv' } })
    // Until the dialog is there; a hung page fails on the test's time limit.
    while (!dialog()?.textContent?.includes('Tidy the ledger')) {
      await new Promise((r) => setTimeout(r, 10))
      await nextTick()
    }
    expect(dialog()!.textContent).toContain('filesystem_write')
    expect(dialog()!.textContent).toContain('ledger.csv')
    expect(calls).toContain('list_runs')
  })
})
