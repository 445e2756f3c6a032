/**
 * Shows a desktop notification through the web Notification interface. It
 * asks for permission once when none has been given or refused yet; any
 * failure is only logged, since a notification is never essential.
 */
export async function sendDesktopNotification(title: string, body: string): Promise<void> {
  try {
    if (typeof Notification === 'undefined') return
    let permission = Notification.permission
    if (permission === 'denied') return
    if (permission !== 'granted') permission = await Notification.requestPermission()
    if (permission === 'granted') new Notification(title, { body, icon: '/favicon.ico' })
  } catch (e) {
    console.warn('Desktop notification not available:', e)
  }
}
