import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useTranslation } from '../src/composables/useTranslation'
import { messages, translate } from '../src/i18n'

// Keys added to the tables of a page under test only, to show the fallback.
const englishOnly = 'test_english_only'
const inNeither = 'test_in_neither'

describe('translate', () => {
  beforeEach(() => {
    messages.en[englishOnly] = 'Only in English'
    delete messages.vi[englishOnly]
    return () => delete messages.en[englishOnly]
  })

  it.each([
    ['vi', 'nav_projects', undefined, 'Dự án'],
    ['en', 'nav_projects', undefined, 'Projects'],
    ['vi', englishOnly, undefined, 'Only in English'],
    ['en', inNeither, undefined, inNeither],
    ['vi', inNeither, undefined, inNeither],
    ['fr', 'nav_settings', undefined, 'Settings'],
    ['en', 'plan_referral_steps', { count: 3 }, '3 steps'],
    ['vi', 'plan_referral_steps', { count: 3 }, '3 bước'],
    ['en', 'plan_referral_steps', {}, '{count} steps'],
    ['en', 'projects_showing_count', { from: 1, to: 24, total: 30 }, 'Showing 1–24 of 30 projects'],
    ['en', 'projects_showing_count', { from: 0, to: 0 }, 'Showing 0–0 of {total} projects'],
    ['en', 'md_export_success', { path: '/home/u/out $1 $&.pdf' }, 'PDF exported successfully to /home/u/out $1 $&.pdf'],
  ])('%s %s %j gives %j', (language, key, params, expected) => {
    expect(translate(language, key, params)).toBe(expected)
  })

  it('replaces a placeholder every time it occurs', () => {
    messages.en[englishOnly] = '{name} and {name}, not {other}'
    expect(translate('vi', englishOnly, { name: 'Ada' })).toBe('Ada and Ada, not {other}')
  })
})

describe('message tables', () => {
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

  it('hold the same 305 keys in both languages, in lower snake case', () => {
    const en = Object.keys(messages.en)
    expect(en).toHaveLength(305)
    expect(Object.keys(messages.vi)).toEqual(en)
    for (const key of en) expect(key).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/)
  })

  it('have a text for every key, with the same placeholders in both languages', () => {
    for (const [key, text] of Object.entries(messages.en)) {
      expect(text.trim(), key).not.toBe('')
      expect(messages.vi[key].trim(), key).not.toBe('')
      expect(placeholders(messages.vi[key]), key).toEqual(placeholders(text))
    }
  })
})

describe('useTranslation', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })

  it('follows the chosen language at once', () => {
    const { t, currentLanguage, setLanguage } = useTranslation()
    expect(currentLanguage.value).toBe('vi')
    expect(t('nav_settings')).toBe('Cài đặt')
    setLanguage('en')
    expect(currentLanguage.value).toBe('en')
    expect(t('nav_settings')).toBe('Settings')
  })
})
