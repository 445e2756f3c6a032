import { defineStore } from 'pinia'
import { isLanguageLoaded, loadLanguage, type Language } from '../i18n'
import { storageKeys } from './storage_keys'

export type ThemeChoice = 'dark' | 'light' | 'system'
export type ResolvedTheme = 'dark' | 'light'

const themeChoices: readonly ThemeChoice[] = ['dark', 'light', 'system']
const languages: readonly Language[] = ['en', 'vi']
const lightSchemeQuery = '(prefers-color-scheme: light)'

function storedChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const value = localStorage.getItem(key)
  return allowed.includes(value as T) ? (value as T) : fallback
}

function systemPrefersLight(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(lightSchemeQuery).matches
}

// Stores that already follow the media query, so that running `init` again
// adds no second listener.
const followingSystemScheme = new WeakSet<object>()

/** Theme and language; both survive restarts in local storage. */
export const usePreferencesStore = defineStore('preferences', {
  state: () => ({
    theme: storedChoice<ThemeChoice>(storageKeys.themePreference, themeChoices, 'dark'),
    language: storedChoice<Language>(storageKeys.languagePreference, languages, 'vi'),
    resolvedTheme: 'dark' as ResolvedTheme,
  }),
  actions: {
    applyTheme(theme: ThemeChoice) {
      this.theme = theme
      localStorage.setItem(storageKeys.themePreference, theme)
      const resolved: ResolvedTheme = theme === 'system' ? (systemPrefersLight() ? 'light' : 'dark') : theme
      this.resolvedTheme = resolved
      for (const element of [document.documentElement, document.body]) {
        element.setAttribute('data-theme', resolved)
        element.setAttribute('data-bs-theme', resolved)
      }
    },
    setLanguage(lang: Language) {
      localStorage.setItem(storageKeys.languagePreference, lang)
      // The page changes language once that language's table is there, so it never draws keys.
      const apply = () => {
        this.language = lang
        document.documentElement.setAttribute('lang', lang)
      }
      if (isLanguageLoaded(lang)) apply()
      else void loadLanguage(lang).then(apply)
    },
    init() {
      this.applyTheme(this.theme)
      this.setLanguage(this.language)
      if (followingSystemScheme.has(this) || typeof window.matchMedia !== 'function') return
      followingSystemScheme.add(this)
      window.matchMedia(lightSchemeQuery).addEventListener('change', () => {
        if (this.theme === 'system') this.applyTheme('system')
      })
    },
  },
})
