// The page's own tooltips: a press keeps the web view's tooltip away from what it opened, and a
// control whose menu is open shows none over that menu.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import TooltipLayer from '../../src/components/TooltipLayer.vue'

let app: App | null = null
let root: HTMLElement
let button: HTMLButtonElement

beforeEach(async () => {
  vi.useFakeTimers()
  root = document.createElement('div')
  document.body.appendChild(root)
  button = document.createElement('button')
  button.title = 'Actions'
  button.setAttribute('aria-haspopup', 'menu')
  button.setAttribute('aria-expanded', 'false')
  // happy-dom lays nothing out: the button is given a box so that it counts as shown.
  button.getClientRects = () => [{ left: 0, top: 0, width: 20, height: 20 }] as unknown as DOMRectList
  document.body.appendChild(button)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { render: () => null } }] })
  app = createApp(TooltipLayer)
  app.use(router).mount(root)
  await router.isReady()
})

afterEach(() => {
  app?.unmount()
  app = null
  root.remove()
  button.remove()
  vi.useRealTimers()
})

const pointer = (type: string, target: Element, relatedTarget: Element | null = null) =>
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: 'mouse', relatedTarget }))
const tooltip = () => document.querySelector('.zept-tooltip')?.textContent?.trim() ?? null

async function settle() {
  await vi.advanceTimersByTimeAsync(600)
  await nextTick()
}

describe('tooltips and the menus their controls open', () => {
  it('shows a closed control\'s tooltip, and keeps the title aside from the press until the pointer leaves', async () => {
    pointer('pointerover', button)
    await settle()
    expect(tooltip()).toBe('Actions')
    expect(button.hasAttribute('title')).toBe(false)

    pointer('pointerdown', button)
    button.setAttribute('aria-expanded', 'true')
    await settle()
    expect(tooltip()).toBeNull()
    // Still on the button: neither tooltip, the page's nor the web view's (the title is aside).
    expect(button.hasAttribute('title')).toBe(false)

    pointer('pointerout', button, document.body)
    await nextTick()
    expect(button.getAttribute('title')).toBe('Actions')
  })

  it('shows no tooltip over the open menu when the pointer comes back to its control', async () => {
    button.setAttribute('aria-expanded', 'true')
    pointer('pointerover', button)
    await settle()
    expect(tooltip()).toBeNull()
    expect(button.hasAttribute('title')).toBe(false)
    pointer('pointerout', button, document.body)
    await nextTick()
    expect(button.getAttribute('title')).toBe('Actions')
  })
})
