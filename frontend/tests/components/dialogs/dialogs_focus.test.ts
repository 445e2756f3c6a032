// Where the keyboard focus goes when a dialog closes, which tab the user guide opens on, and what
// its key buttons say when no browser opens.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref, type App } from 'vue'
import HelpGuideModal from '../../../src/components/dialogs/HelpGuideModal.vue'
import ModalFrame from '../../../src/components/ModalFrame.vue'
import { messages } from '../../../src/i18n'

let app: App | null = null
let root: HTMLElement

// What the window answers a command: the page's bridge keeps the first handler it met.
let answer: (message: { cmd: string }) => unknown = () => ({ ok: null })

beforeEach(() => {
  answer = () => ({ ok: null })
  ;(window as unknown as { webkit?: unknown }).webkit = { messageHandlers: { zept: { postMessage: async (m: { cmd: string }) => answer(m) } } }
  root = document.createElement('div')
  document.body.appendChild(root)
})

afterEach(() => {
  localStorage.clear()
  app?.unmount()
  app = null
  root.remove()
})

/** A page with a main part holding an opener button, and a dialog that `open` shows. */
function mountPage() {
  const open = ref(false)
  app = createApp({
    render: () => [
      h('main', { tabindex: '-1' }, [h('button', { id: 'opener' }, 'Open')]),
      open.value ? h(ModalFrame, { title: 'A dialog', onClose: () => (open.value = false) }, () => h('button', { id: 'inside' }, 'Inside')) : null,
    ],
  })
  app.use(createPinia()).mount(root)
  return open
}
const byId = (id: string) => document.getElementById(id) as HTMLButtonElement

describe('a closed dialog gives the focus back', () => {
  it.each([
    ['to the control that opened it', () => byId('opener').focus(), () => undefined, 'opener'],
    ['to the main part when that control was disabled meanwhile', () => byId('opener').focus(), () => (byId('opener').disabled = true), 'main'],
    ['to the main part when the focus was nowhere', () => (document.activeElement as HTMLElement | null)?.blur(), () => undefined, 'main'],
  ])('%s', async (_what, before, meanwhile, expected) => {
    const open = mountPage()
    await nextTick()
    before()
    open.value = true
    await nextTick()
    await nextTick()
    expect(document.activeElement?.closest('[role="dialog"]')).not.toBeNull()
    meanwhile()
    open.value = false
    await nextTick()
    const at = document.activeElement!
    expect(expected === 'main' ? at.tagName : at.id).toBe(expected === 'main' ? 'MAIN' : expected)
  })
})

describe('Tab and Shift+Tab go round a dialog', () => {
  // The keys as the browser names them, and Shift+Tab as the window's engine does.
  const shiftTab = [
    ['Shift+Tab', { key: 'Tab', code: 'Tab', shiftKey: true }],
    ["the window's Shift+Tab", { key: 'Unidentified', code: 'Tab', shiftKey: true }],
  ] as const
  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true })
    document.activeElement!.dispatchEvent(e)
    return e.defaultPrevented
  }
  const frameButtons = () => [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')]

  it.each(shiftTab)('%s from the first control goes to the last, Tab from the last to the first', async (_what, init) => {
    const open = mountPage()
    open.value = true
    await nextTick()
    await nextTick()
    const [close, inside] = frameButtons()
    close.focus()
    expect(press(init)).toBe(true)
    expect(document.activeElement).toBe(inside)
    expect(press({ key: 'Tab', code: 'Tab' })).toBe(true)
    expect(document.activeElement).toBe(close)
  })
})

describe('the user guide', () => {
  it('opens on Quick Start every time it opens', async () => {
    localStorage.setItem('zept_language_preference', 'en')
    const open = ref(true)
    app = createApp({ render: () => h(HelpGuideModal, { open: open.value, onClose: () => (open.value = false) }) })
    app.use(createPinia()).mount(root)
    await nextTick()
    const selected = () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim()
    expect(selected()).toBe('Quick Start')
    ;[...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent?.includes('FAQ'))!.click()
    await nextTick()
    expect(selected()).toBe('FAQ')
    open.value = false
    await nextTick()
    open.value = true
    await nextTick()
    await nextTick()
    expect(selected()).toBe('Quick Start')
  })
})

describe('the guide\'s key buttons', () => {
  it('say in the page\'s language when no browser opens, and show the address', async () => {
    localStorage.setItem('zept_language_preference', 'vi')
    const asked: string[] = []
    answer = (m) => {
      asked.push(m.cmd)
      return m.cmd === 'plugin:opener|open_url' ? { err: 'Failed to open https://aistudio.google.com/app/apikey: no browser' } : { ok: { version: '0.3.3' } }
    }
    app = createApp({ render: () => h(HelpGuideModal, { open: true, onClose: () => {} }) })
    app.use(createPinia()).mount(root)
    await nextTick()
    ;[...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent?.includes(messages.vi.guide_tab_keys))!.click()
    await nextTick()
    const link = [...document.querySelectorAll<HTMLAnchorElement>('a')].find((a) => a.textContent?.includes(messages.vi.guide_key_gemini_button))!
    link.click()
    await vi.waitFor(() => expect(document.querySelector('[role="alert"]')).not.toBeNull(), { timeout: 60_000 })
    expect(asked).toContain('plugin:opener|open_url')
    const alert = document.querySelector('[role="alert"]')!
    expect(alert.textContent).toContain(messages.vi.link_open_failed)
    expect(alert.querySelector('input')?.value).toBe('https://aistudio.google.com/app/apikey')
  })
})
