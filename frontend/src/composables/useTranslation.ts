import { storeToRefs } from 'pinia'
import { localeOf, translate, translateCount, type MessageParams } from '../i18n'
import { builtinAgentNames } from '../i18n/builtinAgentNames'
import { usePreferencesStore } from '../stores/preferences'

/**
 * Texts of the interface in the chosen language. `t` reads the store's
 * language on every call, so templates re-render when it changes.
 */
export function useTranslation() {
  const preferences = usePreferencesStore()
  const { language } = storeToRefs(preferences)
  const t = (key: string, params?: MessageParams) => translate(preferences.language, key, params)
  const tc = (key: string, count: number, params?: MessageParams) => translateCount(preferences.language, key, count, params)
  /** A date and time in the language's own form; the text as it came when it is no date. */
  const formatDate = (value: string | number | null | undefined, options?: Intl.DateTimeFormatOptions) => {
    const ms = typeof value === 'number' ? value : Date.parse(value ?? '')
    if (Number.isNaN(ms)) return String(value ?? '')
    return new Date(ms).toLocaleString(localeOf(preferences.language), options)
  }
  /**
   * An agent's name as drawn: a built-in agent that still has the name it came with is named in
   * the page's language; a name the user gave stays as stored.
   */
  const agentName = (agent: { id: string; name?: string | null } | null | undefined) => {
    if (!agent) return ''
    const key = `agent_${agent.id.replace(/-/g, '_')}_name`
    return agent.name && agent.name === builtinAgentNames[key] ? t(key) : (agent.name ?? '')
  }
  return {
    t,
    tc,
    agentName,
    formatDate,
    locale: () => localeOf(preferences.language),
    currentLanguage: language,
    setLanguage: preferences.setLanguage,
  }
}
