import { storeToRefs } from 'pinia'
import { translate, type MessageParams } from '../i18n'
import { usePreferencesStore } from '../stores/preferences'

/**
 * Texts of the interface in the chosen language. `t` reads the store's
 * language on every call, so templates re-render when it changes.
 */
export function useTranslation() {
  const preferences = usePreferencesStore()
  const { language } = storeToRefs(preferences)
  const t = (key: string, params?: MessageParams) => translate(preferences.language, key, params)
  return { t, currentLanguage: language, setLanguage: preferences.setLanguage }
}
