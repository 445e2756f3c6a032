import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useTranslation } from '../../src/composables/useTranslation'
import { messages, translate, translateCount } from '../../src/i18n'
import { shownTemplate } from '../../src/components/projects/templateTexts'
import { projectTemplates } from '../../src/lib/projectTemplates'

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

  // A count is written in the language's own form, and English says one thing in the singular.
  it.each([
    ['en', 'settings_found_models', 1, '✓ Found 1 model from ollama.'],
    ['en', 'settings_found_models', 0, '✓ Found 0 models from ollama.'],
    ['en', 'settings_found_models', 1200, '✓ Found 1,200 models from ollama.'],
    ['vi', 'settings_found_models', 1, '✓ Tìm thấy 1 mô hình từ ollama.'],
    ['vi', 'settings_found_models', 1200, '✓ Tìm thấy 1.200 mô hình từ ollama.'],
    ['fr', 'settings_found_models', 2, '✓ Found 2 models from ollama.'],
  ])('%s %s of %d gives %j', (language, key, count, expected) => {
    expect(translateCount(language, key, count, { provider: 'ollama' })).toBe(expected)
  })

  it('says where imported conversations went, in either number', () => {
    expect(translateCount('en', 'settings_imported', 1)).toMatch(/^✓ Successfully imported 1 conversation from ChatGPT! .*outside any project/)
    expect(translateCount('en', 'settings_imported', 2)).toMatch(/^✓ Successfully imported 2 conversations from ChatGPT!/)
  })

  it('replaces a placeholder every time it occurs', () => {
    messages.en[englishOnly] = '{name} and {name}, not {other}'
    expect(translate('vi', englishOnly, { name: 'Ada' })).toBe('Ada and Ada, not {other}')
  })
})

describe('message tables', () => {
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

  it('hold the same keys in both languages, in lower snake case', () => {
    const en = Object.keys(messages.en)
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

describe('project templates', () => {
  // Every text of every template is in the tables: the English one is the template's own, and
  // the Vietnamese one is what the wizard draws; the id and the colour's badge stay.
  it.each(projectTemplates.map((x) => [x.id, x] as const))('%s is drawn from the tables', (_id, template) => {
    expect(shownTemplate(template, (k) => translate('en', k))).toEqual({ ...template, badgeLabel: template.badge })
    const vi = shownTemplate(template, (k) => translate('vi', k))
    for (const text of [vi.name, vi.description, vi.badgeLabel, vi.recommendedModelReason, ...vi.inputHints]) {
      expect(Object.values(messages.vi)).toContain(text)
    }
    expect(vi.name).not.toBe(template.name)
    expect([vi.id, vi.badge]).toEqual([template.id, template.badge])
  })
})
