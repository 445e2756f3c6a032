// The window's edit menu follows the page's language: the page hands the window a text for every
// item the window renames, from the language tables, at start and on each change of language.
import { createPinia, setActivePinia } from 'pinia'
import { effectScope, nextTick } from 'vue'
import { describe, expect, it } from 'vitest'
import { messages } from '../../src/i18n'
import { usePreferencesStore } from '../../src/stores/preferences'

const told: Record<string, string>[] = []
// The desktop window's two handlers, there before the page's bridge is built.
Object.assign(window, {
  webkit: {
    messageHandlers: {
      zept: { postMessage: async () => ({ ok: null }) },
      zeptEditMenu: { postMessage: (message: { texts: Record<string, string> }) => told.push(message.texts) },
    },
  },
})
const { EDIT_MENU_ITEMS, useWindowEditMenu } = await import('../../src/composables/useWindowEditMenu')

describe('the window edit menu', () => {
  it('names every item in the language drawn, and again after a switch', async () => {
    localStorage.setItem('zept_language_preference', 'vi')
    setActivePinia(createPinia())
    const preferences = usePreferencesStore()
    const scope = effectScope()
    scope.run(() => useWindowEditMenu())
    preferences.setLanguage('en')
    await nextTick()
    scope.stop()
    expect(told).toHaveLength(2)
    for (const [texts, language] of [[told[0], 'vi'], [told[1], 'en']] as const) {
      expect(Object.keys(texts)).toEqual([...EDIT_MENU_ITEMS])
      for (const item of EDIT_MENU_ITEMS) expect(texts[item], `${language} ${item}`).toBe(messages[language][`edit_menu_${item}`])
    }
    expect(told[0].paste).toBe('Dán')
    expect(told[1].paste).toBe('Paste')
  })
})
