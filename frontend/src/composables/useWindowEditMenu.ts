import { watch } from 'vue'
import { bridge } from '../bridge'
import { translate } from '../i18n'
import { usePreferencesStore } from '../stores/preferences'

/**
 * The items of the web engine's edit menu, by the names the window knows them by; the text of
 * each is the table's "edit_menu_<name>".
 */
export const EDIT_MENU_ITEMS = [
  'cut',
  'copy',
  'paste',
  'paste_plain',
  'delete',
  'select_all',
  'copy_link',
  'copy_image',
  'copy_image_address',
  'no_guesses',
  'ignore_spelling',
  'learn_spelling',
  'ignore_grammar',
  'insert_emoji',
  'inspect',
] as const

/**
 * The window's edit menu in the page's language: the engine names its items in the language of
 * the desktop, so the page tells the window its own names, at start and whenever the language
 * changes (the language changes once its table is there).
 */
export function useWindowEditMenu() {
  const preferences = usePreferencesStore()
  watch(
    () => preferences.language,
    (language) => bridge().nameEditMenu(Object.fromEntries(EDIT_MENU_ITEMS.map((item) => [item, translate(language, `edit_menu_${item}`)]))),
    { immediate: true },
  )
}
