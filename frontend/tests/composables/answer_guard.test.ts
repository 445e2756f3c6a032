// A permission request answers only what the user did once it was on screen: keys and clicks
// made before it showed (typed for the request before it, or queued while the page was busy)
// and those of its first moment answer nothing.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import PermissionModal from '../../src/components/dialogs/PermissionModal.vue'
import { usePreferencesStore } from '../../src/stores/preferences'
import { usePermissionPrompt } from '../../src/composables/usePermissionPrompt'

type Host = { webkit?: unknown; __zeptEvent?: (name: string, payload: unknown) => void }
const host = window as unknown as Host
let answers: Array<{ requestId: string; allow: boolean }> = []
let app: VueApp | null = null
let root: HTMLElement

beforeEach(() => {
  answers = []
  host.webkit = {
    messageHandlers: {
      zept: {
        postMessage: async ({ cmd, args }: { cmd: string; args: { requestId: string; allow: boolean } }) => {
          if (cmd === 'confirm_permission') answers.push({ requestId: args.requestId, allow: args.allow })
          return { ok: cmd === 'list_runs' ? [] : true }
        },
      },
    },
  }
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(PermissionModal)
  const pinia = createPinia()
  app.use(pinia)
  // The dialog is read by its English texts.
  usePreferencesStore(pinia).setLanguage('en')
  app.mount(root)
  usePermissionPrompt().subscribe()
})

afterEach(() => {
  app?.unmount()
  app = null
  root.remove()
})

const footer = () => document.querySelector<HTMLElement>('.zept-dialog-footer')
const button = (name: string) => Array.from(document.querySelectorAll<HTMLButtonElement>('.zept-dialog-footer button')).find((b) => b.textContent?.trim() === name)!
const request = (id: string) => host.__zeptEvent!('permission:request', { requestId: id, runId: `run-${id}`, tool: 'filesystem_write', args: {} })

/** Until `test` holds; a page that never gets there fails on the test's time limit. */
async function until(test: () => boolean) {
  while (!test()) {
    await new Promise((r) => setTimeout(r, 5))
    await nextTick()
  }
}
const showing = (id: string) => until(() => !!document.querySelector('[role="dialog"]')?.textContent?.includes(`run-${id}`))
const isReady = () => until(() => footer()?.dataset.ready === 'true')
const enter = () => new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
const click = () => new MouseEvent('click', { bubbles: true, cancelable: true })

describe('a permission request', () => {
  it('holds back no key while none is waiting', async () => {
    const reached = vi.fn()
    window.addEventListener('keydown', reached)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '/', ctrlKey: true, cancelable: true }))
    window.removeEventListener('keydown', reached)
    expect(reached).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a click made before it showed', click],
    ['an Enter pressed before it showed', enter],
  ])('takes no answer from %s, replayed once it is ready', async (_what, make) => {
    const early = make()
    // The event's time stamp is older than the dialog.
    await new Promise((r) => setTimeout(r, 2))
    const id = `a-${make.name}`
    request(id)
    await showing(id)
    await isReady()
    const reached = vi.fn()
    button('Deny').addEventListener(early.type, reached)
    button('Deny').dispatchEvent(early)
    await nextTick()
    expect(reached).not.toHaveBeenCalled()
    expect(answers).toEqual([])
    // What the user does now answers it.
    button('Deny').click()
    await until(() => answers.length === 1)
    expect(answers).toEqual([{ requestId: id, allow: false }])
  })

  it('takes no click in its first moment, and the one after it', async () => {
    request('b')
    // Drawn in this turn of the page, before any timer could run: its first moment.
    await nextTick()
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('run-b')
    expect(footer()!.dataset.ready).toBe('false')
    button('Allow').dispatchEvent(click())
    await nextTick()
    expect(answers).toEqual([])
    await isReady()
    button('Allow').click()
    await until(() => answers.length === 1)
    expect(answers).toEqual([{ requestId: 'b', allow: true }])
  })

  it('starts again for the next request of the queue', async () => {
    request('c')
    request('d')
    await showing('c')
    await isReady()
    const forNext = click()
    button('Deny').click()
    await showing('d')
    // The click made while the first request showed: the second never sees it.
    await isReady()
    button('Allow').dispatchEvent(forNext)
    await nextTick()
    expect(answers).toEqual([{ requestId: 'c', allow: false }])
    button('Allow').click()
    await until(() => answers.length === 2)
    expect(answers[1]).toEqual({ requestId: 'd', allow: true })
  })
})

describe('the permission dialog between requests', () => {
  // Made anew for every request, its drawing grew the window's web process with every request
  // of a long session; it is drawn once and then only hidden.
  it('stays drawn, hidden and inert, with no dialog role, and shows the next request in the same element', async () => {
    request('e')
    await showing('e')
    const panel = document.querySelector('[role="dialog"]')!
    const backdrop = panel.closest('.zept-dialog-backdrop')!
    await isReady()
    button('Allow').click()
    await until(() => answers.length === 1 && !document.querySelector('[role="dialog"]'))
    expect(panel.isConnected).toBe(true)
    expect(backdrop.hasAttribute('inert')).toBe(true)
    expect(backdrop.classList.contains('zept-dialog-kept')).toBe(true)
    expect(panel.hasAttribute('aria-modal')).toBe(false)
    request('f')
    await showing('f')
    expect(document.querySelector('[role="dialog"]')).toBe(panel)
    expect(backdrop.hasAttribute('inert')).toBe(false)
  })
})
