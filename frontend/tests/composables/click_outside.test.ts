// The one way the page's menus and popovers close on a click elsewhere.
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, ref, type App } from 'vue'
import { useClickOutside } from '../../src/composables/useClickOutside'

let app: App | null = null
afterEach(() => {
  app?.unmount()
  app = null
  document.body.replaceChildren()
})

/** A component with a menu (holding an item) beside another button; returns the clicks it saw outside. */
function mount(withInside: boolean) {
  const seen: string[] = []
  const root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp({
    setup() {
      const menu = ref<HTMLElement | null>(null)
      useClickOutside(withInside ? menu : null, (e) => seen.push((e.target as HTMLElement).id))
      return () => [h('div', { ref: menu, id: 'menu' }, [h('button', { id: 'item' })]), h('button', { id: 'other' })]
    },
  })
  app.mount(root)
  return seen
}
const click = (id: string) => document.getElementById(id)!.click()

describe('useClickOutside', () => {
  it.each([
    ['the menu and what is in it are inside', true, ['other']],
    ['with no element every click is outside', false, ['menu', 'item', 'other']],
  ])('%s', (_what, withInside, expected) => {
    const seen = mount(withInside)
    for (const id of ['menu', 'item', 'other']) click(id)
    expect(seen).toEqual(expected)
  })

  it('stops listening when the component is gone', () => {
    const seen = mount(true)
    const other = document.getElementById('other')!
    app!.unmount()
    app = null
    document.body.appendChild(other)
    other.click()
    expect(seen).toEqual([])
  })
})
