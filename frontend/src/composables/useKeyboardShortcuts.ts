import { getCurrentInstance, onBeforeUnmount, onMounted } from 'vue'

export interface ShortcutCallbacks {
  onCommandPalette?: () => void
  onNewProjectOrSession?: () => void
  onToggleSidebar?: () => void
  onEscape?: () => void
}

export function isMacPlatform(): boolean {
  return (navigator.platform ?? '').toUpperCase().includes('MAC')
}

/** A shortcut as this platform's users write it: "Ctrl+K", or "Cmd+K" on a Mac. */
export const shortcutText = (key: string, mac = isMacPlatform()) => `${mac ? 'Cmd' : 'Ctrl'}+${key}`

/** A shortcut's key cap: "Ctrl+K", or "⌘K" on a Mac. */
export const shortcutCap = (key: string, mac = isMacPlatform()) => (mac ? `⌘${key}` : `Ctrl+${key}`)

/**
 * Handles one key-down. The modifier is Command on a Mac and Control
 * elsewhere. Modifier+N is always swallowed, so that it never opens a second
 * browser window, even when nothing is bound to it.
 */
export function handleShortcut(event: KeyboardEvent, callbacks: ShortcutCallbacks, mac = isMacPlatform()): void {
  if (event.key === 'Escape') {
    callbacks.onEscape?.()
    return
  }
  const modifier = mac ? event.metaKey : event.ctrlKey
  if (modifier) {
    const key = event.key.toLowerCase()
    if (key === 'k') {
      event.preventDefault()
      callbacks.onCommandPalette?.()
    } else if (key === 'n') {
      event.preventDefault()
      callbacks.onNewProjectOrSession?.()
    } else if (event.key === '/') {
      event.preventDefault()
      callbacks.onToggleSidebar?.()
    }
  }
}

/** Listens to key-downs anywhere in the window while the calling component lives. */
export function useKeyboardShortcuts(callbacks: ShortcutCallbacks) {
  const onKeyDown = (event: KeyboardEvent) => handleShortcut(event, callbacks)
  if (getCurrentInstance()) {
    onMounted(() => window.addEventListener('keydown', onKeyDown))
    onBeforeUnmount(() => window.removeEventListener('keydown', onKeyDown))
  }
  return { onKeyDown }
}
