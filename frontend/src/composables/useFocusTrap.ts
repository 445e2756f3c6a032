import { onBeforeUnmount, type Ref } from 'vue'

/**
 * The dialogs open on the page, the one opened last at the end. Tab, Shift+Tab and Escape belong
 * to the last one: the page behind a dialog takes no focus while it is open.
 */
const openDialogs: symbol[] = []

/** Whether any dialog of the page is open (shortcuts that open another one wait for it). */
export const anyDialogOpen = () => openDialogs.length > 0

const TABBABLE = 'a[href], button, input, select, textarea, summary, iframe, [tabindex], [contenteditable="true"]'

/** The elements of `root` that Tab visits, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || el.closest('[inert]')) return false
    if (el instanceof HTMLInputElement && el.type === 'hidden') return false
    // Drawn elements only: a collapsed menu or a hidden pane is not a stop.
    return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
  })
}

const mainRegion = () => document.querySelector<HTMLElement>('main[tabindex]')

/**
 * Whether the keyboard focus is nowhere a key would act: on the page itself, on an element that
 * is gone, or on the main part, which holds it for want of a place when a dialog closes.
 */
export function focusIsNowhere() {
  const at = document.activeElement
  return !at || at === document.body || !at.isConnected || at === mainRegion()
}

/**
 * Whether the key is Tab, with or without Shift. The window's engine names Shift+Tab
 * "Unidentified" (the desktop reports it as a key of its own, left tab); only its code says Tab.
 */
const isTabKey = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab'

// A focus that a key moved shows its ring. The window's engine draws none on an element that a
// script focuses after the last focus came from a click, unless it is asked to (the option is
// newer than the type library).
const shownFocus: FocusOptions & { focusVisible?: boolean } = { focusVisible: true }

/**
 * Keeps the keyboard focus inside `panel` while the trap is active: Tab and Shift+Tab go round
 * its controls, focus that lands outside (a button that was disabled while working leaves it on
 * the page itself) is taken back, and on release the focus returns to where it was before.
 * `activate` is called as the dialog opens, before it moves the focus in.
 */
export function useFocusTrap(panel: Ref<HTMLElement | null>) {
  const self = Symbol('dialog')
  let returnTo: HTMLElement | null = null
  const isTop = () => openDialogs[openDialogs.length - 1] === self

  function onKeyDown(e: KeyboardEvent) {
    if (!isTabKey(e) || !isTop() || !panel.value) return
    const stops = tabbables(panel.value)
    e.preventDefault()
    if (stops.length === 0) {
      panel.value.focus(shownFocus)
      return
    }
    const at = stops.indexOf(document.activeElement as HTMLElement)
    const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === -1 || at === stops.length - 1 ? 0 : at + 1
    stops[next].focus(shownFocus)
  }

  function onFocusIn(e: FocusEvent) {
    const root = panel.value
    if (!isTop() || !root || root.contains(e.target as Node)) return
    ;(tabbables(root)[0] ?? root).focus()
  }

  function activate() {
    if (openDialogs.includes(self)) return
    returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null
    openDialogs.push(self)
    document.addEventListener('keydown', onKeyDown, true)
    document.addEventListener('focusin', onFocusIn)
  }

  function release() {
    const at = openDialogs.indexOf(self)
    if (at === -1) return
    openDialogs.splice(at, 1)
    document.removeEventListener('keydown', onKeyDown, true)
    document.removeEventListener('focusin', onFocusIn)
    const target = returnTo
    returnTo = null
    // Back to where the focus was, unless that is gone with a view change or the focus has
    // already been put somewhere on purpose.
    const focus = document.activeElement
    const lost = !focus || focus === document.body || !focus.isConnected || !!panel.value?.contains(focus)
    if (!lost) return
    if (target?.isConnected && target !== document.body) target.focus({ preventScroll: true })
    // Where it was takes it no more (gone, or disabled meanwhile) or it was nowhere: the page's
    // main part takes it, so that the next Tab starts there and not past the end of the page,
    // where the dialog was.
    if (document.activeElement !== target || target === document.body) mainRegion()?.focus({ preventScroll: true })
  }

  onBeforeUnmount(release)
  return { activate, release, isTop }
}
