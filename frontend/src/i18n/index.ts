import { en } from './en'
import { vi } from './vi'

export type Language = 'en' | 'vi'
export type MessageParams = Record<string, unknown>

export const messages: Record<Language, Record<string, string>> = { en, vi }

/**
 * Looks a key up in the table of `language` (English when that language has
 * no table), then in English, and yields the key itself when neither has it,
 * so a missing text shows up on screen instead of an empty label.
 */
export function translate(language: string, key: string, params?: MessageParams): string {
  const table = (messages as Record<string, Record<string, string>>)[language] ?? en
  let text = table[key] ?? en[key] ?? key
  if (params) {
    // Plain splitting, not a pattern: names and values are taken literally.
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value))
    }
  }
  return text
}
