export type Language = 'en' | 'vi'
export type MessageParams = Record<string, unknown>

// The page loads the table of the language it draws in, not both: each is a fifth of what the
// first paint would carry. A table is filled in place when it arrives (`loadLanguage`), before
// the page draws in that language.
export const messages: Record<Language, Record<string, string>> = { en: {}, vi: {} }
const loaders: Record<Language, () => Promise<Record<string, string>>> = {
  en: () => import('./en').then((m) => m.en),
  vi: () => import('./vi').then((m) => m.vi),
}
const loaded = new Set<Language>()

export const isLanguageLoaded = (language: Language) => loaded.has(language)

export async function loadLanguage(language: Language): Promise<void> {
  if (loaded.has(language)) return
  Object.assign(messages[language], await loaders[language]())
  loaded.add(language)
}

/** The locale whose forms of dates and numbers go with each language's texts. */
export const locales: Record<Language, string> = { en: 'en-US', vi: 'vi-VN' }
export const localeOf = (language: string) => (locales as Record<string, string>)[language] ?? locales.en

/**
 * Looks a key up in the table of `language` (English when that language has
 * no table), then in English, and yields the key itself when neither has it,
 * so a missing text shows up on screen instead of an empty label.
 */
export function translate(language: string, key: string, params?: MessageParams): string {
  const table = (messages as Record<string, Record<string, string>>)[language] ?? messages.en
  let text = table[key] ?? messages.en[key] ?? key
  if (params) {
    // Plain splitting, not a pattern: names and values are taken literally.
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value))
    }
  }
  return text
}

/**
 * A text about `count` things: the key's "_one" form for exactly one where there is one (both
 * tables hold it; Vietnamese words do not change with the number), the key itself otherwise;
 * `{count}` is the number in the language's own form.
 */
export function translateCount(language: string, key: string, count: number, params?: MessageParams): string {
  const one = `${key}_one`
  const table = (messages as Record<string, Record<string, string>>)[language] ?? messages.en
  const chosen = count === 1 && (one in table || one in messages.en) ? one : key
  return translate(language, chosen, { ...params, count: count.toLocaleString(localeOf(language)) })
}
