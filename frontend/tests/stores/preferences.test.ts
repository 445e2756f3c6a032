import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { usePreferencesStore } from '../../src/stores/preferences'

/** A colour-scheme media query whose answer the test switches. */
function fakeColourScheme(light: boolean) {
  const listeners: (() => void)[] = []
  const query = {
    get matches() {
      return light
    },
    addEventListener: (_type: string, fn: () => void) => listeners.push(fn),
    removeEventListener: () => {},
  }
  vi.stubGlobal(
    'matchMedia',
    vi.fn(() => query),
  )
  return {
    switchTo(nextLight: boolean) {
      light = nextLight
      for (const fn of listeners) fn()
    },
    listeners,
  }
}

const themeOf = (element: Element) => [element.getAttribute('data-theme'), element.getAttribute('data-bs-theme')]

beforeEach(() => {
  localStorage.clear()
  for (const element of [document.documentElement, document.body]) {
    element.removeAttribute('data-theme')
    element.removeAttribute('data-bs-theme')
  }
  setActivePinia(createPinia())
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('preferences store', () => {
  it('starts dark and Vietnamese on an empty storage', () => {
    fakeColourScheme(true)
    const store = usePreferencesStore()
    expect([store.theme, store.language, store.resolvedTheme]).toEqual(['dark', 'vi', 'dark'])
    store.init()
    expect(themeOf(document.documentElement)).toEqual(['dark', 'dark'])
    expect(themeOf(document.body)).toEqual(['dark', 'dark'])
    expect(document.documentElement.lang).toBe('vi')
  })

  it.each([
    ['light', 'en', 'light', 'en'],
    ['system', 'vi', 'system', 'vi'],
    ['purple', 'fr', 'dark', 'vi'],
  ])('reads stored theme %j and language %j as %j and %j', (theme, language, expectedTheme, expectedLanguage) => {
    localStorage.setItem('zept_theme_preference', theme)
    localStorage.setItem('zept_language_preference', language)
    const store = usePreferencesStore()
    expect([store.theme, store.language]).toEqual([expectedTheme, expectedLanguage])
  })

  it('stores the choices under their zept_ keys', () => {
    fakeColourScheme(false)
    const store = usePreferencesStore()
    store.applyTheme('light')
    store.setLanguage('en')
    expect(localStorage.getItem('zept_theme_preference')).toBe('light')
    expect(localStorage.getItem('zept_language_preference')).toBe('en')
    expect(document.documentElement.lang).toBe('en')
    expect(themeOf(document.body)).toEqual(['light', 'light'])

    // A new page reads them back.
    setActivePinia(createPinia())
    const next = usePreferencesStore()
    expect([next.theme, next.language]).toEqual(['light', 'en'])
  })

  it('follows the system scheme while "system" is chosen, and stops when "dark" is', () => {
    const scheme = fakeColourScheme(false)
    const store = usePreferencesStore()
    store.init()
    store.init()
    expect(scheme.listeners).toHaveLength(1)

    store.applyTheme('system')
    expect(store.resolvedTheme).toBe('dark')
    scheme.switchTo(true)
    expect(store.resolvedTheme).toBe('light')
    expect(themeOf(document.documentElement)).toEqual(['light', 'light'])
    expect(localStorage.getItem('zept_theme_preference')).toBe('system')

    store.applyTheme('dark')
    scheme.switchTo(false)
    scheme.switchTo(true)
    expect(store.resolvedTheme).toBe('dark')
    expect(themeOf(document.body)).toEqual(['dark', 'dark'])
  })
})
