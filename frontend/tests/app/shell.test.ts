// The frame mounted as the page mounts it, with a router over memory history.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { createMemoryHistory, type Router } from 'vue-router'
import App from '../../src/App.vue'
import { handleShortcut, type ShortcutCallbacks } from '../../src/composables/useKeyboardShortcuts'
import { isFullBleedRoute, isNavActive, nextTheme } from '../../src/components/navigation'
import { createAppRouter } from '../../src/router'
import { messages, translate } from '../../src/i18n'

const happyDOM = (window as unknown as { happyDOM: { setWindowSize(s: { width: number; height: number }): void } })
  .happyDOM

let app: VueApp | null = null
let router: Router
let root: HTMLElement

async function settle() {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
}

async function mountAt(path: string, width = 1280) {
  happyDOM.setWindowSize({ width, height: 800 })
  root = document.createElement('div')
  document.body.appendChild(root)
  router = createAppRouter(createMemoryHistory())
  await router.push(path)
  app = createApp(App).use(createPinia()).use(router)
  app.mount(root)
  await settle()
}

const q = (selector: string) => root.querySelector(selector) as HTMLElement | null
// The page starts in Vietnamese: its titles are those of the Vietnamese table.
const viText = messages.vi
const byTitle = (title: string) => q(`[title="${title}"]`)
const linkTo = (path: string) => q(`a[href="${path}"]`)

beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }))
})

afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
  vi.unstubAllGlobals()
})

describe('navigation rules', () => {
  it.each([
    ['/projects', '/projects', true],
    ['/projects/abc', '/projects', true],
    ['/projectsx', '/projects', false],
    ['/toolsx', '/tools', false],
    ['/tools/', '/tools', true],
    ['/history', '/projects', false],
  ])('path %s makes the link to %s active: %s', (path, target, active) => {
    expect(isNavActive(path, target)).toBe(active)
  })

  it.each([
    ['project', '/projects/abc', true],
    ['workspace', '/somewhere', true],
    [undefined, '/projects/abc', true],
    ['projects', '/projects', false],
    ['settings', '/settings', false],
  ])('route %s at %s drops the content padding: %s', (name, path, fullBleed) => {
    expect(isFullBleedRoute(name, path)).toBe(fullBleed)
  })

  it('cycles the theme dark, light, system, dark', () => {
    expect([nextTheme('dark'), nextTheme('light'), nextTheme('system')]).toEqual(['light', 'system', 'dark'])
  })
})

describe('keyboard shortcuts', () => {
  const press = (init: KeyboardEventInit, mac: boolean, callbacks: ShortcutCallbacks) => {
    const event = new KeyboardEvent('keydown', { cancelable: true, ...init })
    handleShortcut(event, callbacks, mac)
    return event.defaultPrevented
  }

  it.each([
    [{ key: 'k', ctrlKey: true }, false, 'onCommandPalette', true],
    [{ key: 'K', ctrlKey: true, shiftKey: true }, false, 'onCommandPalette', true],
    [{ key: 'k', metaKey: true }, true, 'onCommandPalette', true],
    [{ key: 'k', metaKey: true }, false, null, false],
    [{ key: 'k', ctrlKey: true }, true, null, false],
    [{ key: 'N', ctrlKey: true }, false, 'onNewProjectOrSession', true],
    [{ key: '/', ctrlKey: true }, false, 'onToggleSidebar', true],
    [{ key: 'Escape' }, false, 'onEscape', false],
    [{ key: 'k' }, false, null, false],
  ] as const)('%j (mac %s) calls %s, default prevented: %s', (init, mac, expected, prevented) => {
    const calls: string[] = []
    const callbacks = Object.fromEntries(
      ['onCommandPalette', 'onNewProjectOrSession', 'onToggleSidebar', 'onEscape'].map((n) => [n, () => calls.push(n)]),
    )
    expect(press(init, mac, callbacks)).toBe(prevented)
    expect(calls).toEqual(expected ? [expected] : [])
  })

  it('swallows Control+N even when nothing is bound to it', () => {
    expect(press({ key: 'n', ctrlKey: true }, false, {})).toBe(true)
  })
})

describe('AppShell', () => {
  it('first start: expanded sidebar on a wide window, Vietnamese labels, dark theme', async () => {
    await mountAt('/')
    expect(router.currentRoute.value.fullPath).toBe('/projects')
    expect(q('.zept-sidebar')!.classList.contains('collapsed')).toBe(false)
    expect(linkTo('/projects')!.textContent).toContain('Dự án')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
  })

  it('starts collapsed on a tablet-wide window', async () => {
    await mountAt('/projects', 800)
    expect(q('.zept-sidebar')!.classList.contains('collapsed')).toBe(true)
    expect(byTitle(viText.sidebar_expand)).not.toBeNull()
    expect(byTitle(translate('vi', 'sidebar_theme_switch', { theme: viText.theme_dark }))).not.toBeNull()
    expect(byTitle(translate('vi', 'sidebar_language_switch', { language: 'VI' }))).not.toBeNull()
  })

  it('marks the projects link active inside a project and drops the padding there only', async () => {
    await mountAt('/projects/abc')
    expect(linkTo('/projects')!.classList.contains('active')).toBe(true)
    expect(q('main')!.classList.contains('full-bleed')).toBe(true)
    await router.push('/projects')
    await settle()
    expect(q('main')!.classList.contains('full-bleed')).toBe(false)
  })

  it('opens the advanced group on demand; /tools is not active on /toolsx', async () => {
    await mountAt('/history')
    expect(linkTo('/tools')).toBeNull()
    q('.zept-advanced-toggle')!.click()
    await nextTick()
    expect(linkTo('/tools')).not.toBeNull()
    expect(linkTo('/history')!.classList.contains('active')).toBe(true)
    await router.push('/toolsx')
    await settle()
    expect(linkTo('/tools')!.classList.contains('active')).toBe(false)
  })

  it('switches the language and theme from the quick settings', async () => {
    await mountAt('/projects')
    const en = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'EN')!
    en.click()
    byTitle(viText.sidebar_theme_light)!.click()
    await nextTick()
    expect(linkTo('/projects')!.textContent).toContain('Projects')
    expect(localStorage.getItem('zept_language_preference')).toBe('en')
    expect(document.body.getAttribute('data-theme')).toBe('light')
  })

  it('toggles the sidebar with Control+/ and the collapse button', async () => {
    await mountAt('/projects')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '/', ctrlKey: true, cancelable: true }))
    await nextTick()
    expect(q('.zept-sidebar')!.classList.contains('collapsed')).toBe(true)
    byTitle(viText.sidebar_expand)!.click()
    await nextTick()
    expect(q('.zept-sidebar')!.classList.contains('collapsed')).toBe(false)
  })

  it('narrow layout: the drawer opens from the top bar and closes on widening, backdrop and navigation', async () => {
    await mountAt('/projects', 700)
    const drawer = () => q('.zept-sidebar')!
    expect(drawer().classList.contains('collapsed')).toBe(false)
    expect(byTitle(viText.sidebar_collapse)).toBeNull()

    byTitle(viText.shell_open_menu)!.click()
    await nextTick()
    expect(drawer().classList.contains('open')).toBe(true)
    happyDOM.setWindowSize({ width: 800, height: 800 })
    await settle()
    expect(drawer().classList.contains('open')).toBe(false)

    happyDOM.setWindowSize({ width: 700, height: 800 })
    await settle()
    byTitle(viText.shell_open_menu)!.click()
    await nextTick()
    q('.zept-backdrop')!.click()
    await nextTick()
    expect(drawer().classList.contains('open')).toBe(false)

    byTitle(viText.shell_open_menu)!.click()
    await nextTick()
    await router.push('/settings')
    await settle()
    expect(drawer().classList.contains('open')).toBe(false)
  })

  it('shows the print view alone', async () => {
    await mountAt('/print')
    expect(q('.zept-sidebar')).toBeNull()
    expect(q('.zept-print')).not.toBeNull()
  })
})

describe('PageHeader', () => {
  async function mountHeader(props: Record<string, unknown>) {
    const { default: PageHeader } = await import('../../src/components/PageHeader.vue')
    const { h } = await import('vue')
    root = document.createElement('div')
    document.body.appendChild(root)
    router = createAppRouter(createMemoryHistory())
    await router.push('/settings')
    app = createApp({ render: () => h(PageHeader as never, props, () => h('button', { class: 'action' }, 'Act')) })
    app.use(createPinia()).use(router).mount(root)
    await settle()
  }

  it('shows title, subtitle and actions, and no back button unless asked', async () => {
    await mountHeader({ title: 'Settings', subtitle: 'All of them' })
    expect(q('h1')!.textContent).toBe('Settings')
    expect(q('p')!.textContent).toBe('All of them')
    expect(q('.action')).not.toBeNull()
    expect(q('.zept-back-btn')).toBeNull()
  })

  it('goes to backTo when given', async () => {
    await mountHeader({ title: 'Studio', backTo: '/history', backLabel: 'History' })
    expect(byTitle('History')).not.toBeNull()
    q('.zept-back-btn')!.click()
    await settle()
    expect(router.currentRoute.value.path).toBe('/history')
  })

  it('goes to "/" when there is no history to go back to', async () => {
    vi.spyOn(window.history, 'length', 'get').mockReturnValue(1)
    await mountHeader({ title: 'Studio', showBack: true })
    expect(byTitle(viText.page_back)).not.toBeNull()
    q('.zept-back-btn')!.click()
    await settle()
    expect(router.currentRoute.value.path).toBe('/projects')
  })
})
