/** Arguments of a command: a JSON object with camelCase keys. */
export type CommandArgs = Record<string, unknown>

/** What a listener receives: the event's name and its payload. */
export interface BridgeEvent<T = unknown> {
  event: string
  payload: T
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void

/** The label the main window has, and that a page without one takes. */
export const MAIN_WINDOW_LABEL = 'main'

/** Window labels may hold letters, digits, "-", "/", ":" and "_", as the desktop shell's do. */
export function isWindowLabel(label: unknown): label is string {
  return typeof label === 'string' && /^[A-Za-z0-9\-/:_]+$/.test(label)
}

/** Ends one subscription; calling it again does nothing. */
export type UnlistenFn = () => void

/**
 * How the page reaches the back end. Two transports exist: the desktop
 * window's script message handler and the loopback test server; views never
 * see which one is in use.
 */
export interface Transport {
  readonly kind: 'window' | 'http'
  /** The label of the window that shows this page ("main" for the main window, and without one). */
  readonly windowLabel?: string
  /** Resolves with the command's JSON answer; rejects with an Error holding the back end's text. */
  invoke(cmd: string, args: CommandArgs): Promise<unknown>
  /**
   * Makes sure that back-end events named `name` reach `deliver`. Called
   * whenever the first listener of a name is added; the same `deliver` is
   * passed every time.
   */
  subscribe(name: string, deliver: (name: string, payload: unknown) => void): void
  /**
   * Resolves once the events subscribed so far can reach the page: at once in the window, when
   * the event stream has been answered over http. Without it, subscribing is immediate.
   */
  subscribed?(): Promise<void>
  /**
   * Names the items of the web engine's edit menu (a right click in a text field) as `texts`
   * says, by item. Only the desktop window has it; a browser's menu is the browser's own.
   */
  nameEditMenu?(texts: Record<string, string>): void
}
