// Where the keyboard focus goes when a dialog closes, and which tab the user guide opens on.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, ref, type App } from 'vue'
import HelpGuideModal from '../../../src/components/dialogs/HelpGuideModal.vue'
import ModalFrame from '../../../src/components/ModalFrame.vue'

let app: App | null = null
let root: HTMLElement

beforeEach(() => {
  ;(window as unknown as { webkit?: unknown }).webkit = { messageHandlers: { zept: { postMessage: async () => ({ ok: null }) } } }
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
