import { createHttpTransport, type HttpHost } from './http_transport'
import { MAIN_WINDOW_LABEL, type BridgeEvent, type CommandArgs, type EventHandler, type Transport, type UnlistenFn } from './types'
import { createWindowTransport, windowHandler, type WindowHost } from './window_transport'

export type { BridgeEvent, CommandArgs, EventHandler, Transport, UnlistenFn } from './types'
export { MAIN_WINDOW_LABEL } from './types'

export type BridgeHost = WindowHost & HttpHost

export interface Bridge {
  /** Which transport carries the calls: "window" in the desktop window, "http" in a browser. */
  readonly transport: Transport['kind']
  /**
   * The label of the window that shows this page: set by the desktop window,
   * taken from `?label=` in a browser, "main" without one.
   */
  readonly windowLabel: string
  invoke<T = unknown>(cmd: string, args?: CommandArgs): Promise<T>
  /**
   * Subscribes to a back-end event. The returned function ends the
   * subscription; it is returned directly, and awaiting it works as well.
   */
  listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn
  /** Like `listen`, but the subscription ends after the first delivery. */
  once<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn
  /** Resolves once the events listened to so far can reach this page. */
  subscribed(): Promise<void>
  /** Sends an event through the back end to every window. */
  emit(event: string, payload?: unknown): Promise<void>
  /** Sends an event through the back end to the window with the label `target`. */
  emitTo(target: string, event: string, payload?: unknown): Promise<void>
  /** Names the items of the desktop window's edit menu; nothing in a browser. */
  nameEditMenu(texts: Record<string, string>): void
}

/**
 * Builds the bridge for one page. The desktop window announces itself with
 * the script message handler "zept"; without it the page runs in a browser
 * against the loopback test server.
 */
export function createBridge(host: BridgeHost): Bridge {
  const handler = windowHandler(host)
  const transport = handler ? createWindowTransport(host, handler) : createHttpTransport(host)
  const listeners = new Map<string, Set<EventHandler>>()

  const deliver = (name: string, payload: unknown) => {
    const set = listeners.get(name)
    if (!set) return
    const event: BridgeEvent = { event: name, payload }
    // A copy, so that a handler that unsubscribes (as `once` does) does not
    // disturb the walk over the others.
    for (const h of [...set]) {
      try {
        h(event)
      } catch (e) {
        console.error(`Listener of ${name} failed:`, e)
      }
    }
  }

  const listen = <T>(event: string, h: EventHandler<T>): UnlistenFn => {
    let set = listeners.get(event)
    if (!set) {
      set = new Set()
      listeners.set(event, set)
    }
    const entry = h as EventHandler
    set.add(entry)
    transport.subscribe(event, deliver)
    return () => {
      set.delete(entry)
    }
  }

  return {
    transport: transport.kind,
    windowLabel: transport.windowLabel ?? MAIN_WINDOW_LABEL,
    invoke: <T>(cmd: string, args?: CommandArgs) => transport.invoke(cmd, args ?? {}) as Promise<T>,
    listen,
    once<T>(event: string, h: EventHandler<T>) {
      const unlisten = listen<T>(event, (e) => {
        unlisten()
        h(e)
      })
      return unlisten
    },
    subscribed: () => transport.subscribed?.() ?? Promise.resolve(),
    async emit(event, payload) {
      await transport.invoke('plugin:event|emit', { event, payload: payload ?? null })
    },
    async emitTo(target, event, payload) {
      await transport.invoke('plugin:event|emit_to', { target, event, payload: payload ?? null })
    },
    nameEditMenu: (texts) => transport.nameEditMenu?.(texts),
  }
}

let pageBridge: Bridge | null = null

/** The bridge of this page, built on first use. */
export function bridge(): Bridge {
  pageBridge ??= createBridge(window as unknown as BridgeHost)
  return pageBridge
}

/** The label of the window that shows this page ("main" for the main window). */
export const currentWindowLabel = () => bridge().windowLabel
export const invoke = <T = unknown>(cmd: string, args?: CommandArgs) => bridge().invoke<T>(cmd, args)

const inFlight = new Map<string, Promise<unknown>>()
const lastAnswers = new Map<string, unknown>()
/**
 * A command whose answer several parts of the page ask for at once (the project list at start is
 * wanted by the list, the palette and the wizard): callers that ask while a request is on its way
 * share it, so a large answer is sent and parsed once. Once it has settled, the next caller sends
 * a new request. Every caller of a command asks with the same arguments, and `read`, which makes
 * the answer from the reply, runs once for them all.
 */
export function invokeShared<T = unknown>(cmd: string, args?: CommandArgs, read?: (reply: unknown) => T): Promise<T> {
  let pending = inFlight.get(cmd)
  if (!pending) {
    pending = invoke<unknown>(cmd, args)
      .then((reply) => {
        const answer = read ? read(reply) : reply
        lastAnswers.set(cmd, answer)
        return answer
      })
      .finally(() => inFlight.delete(cmd))
    inFlight.set(cmd, pending)
  }
  return pending as Promise<T>
}
/**
 * For a part of the page that reads a list once and keeps it (the palette's projects): the
 * request on its way, else the last answer another part received, else a new request. Parts
 * load in any order on a busy machine, and one that comes after the answer must not ask again.
 */
export function invokeLatest<T = unknown>(cmd: string, args?: CommandArgs, read?: (reply: unknown) => T): Promise<T> {
  if (!inFlight.has(cmd) && lastAnswers.has(cmd)) return Promise.resolve(lastAnswers.get(cmd) as T)
  return invokeShared<T>(cmd, args, read)
}
export const listen = <T = unknown>(event: string, handler: EventHandler<T>) => bridge().listen<T>(event, handler)
export const once = <T = unknown>(event: string, handler: EventHandler<T>) => bridge().once<T>(event, handler)
export const subscribed = () => bridge().subscribed()
export const emit = (event: string, payload?: unknown) => bridge().emit(event, payload)
export const emitTo = (target: string, event: string, payload?: unknown) => bridge().emitTo(target, event, payload)

/**
 * The one rule by which views turn a failed call into text: the message of
 * an Error, otherwise the rejection's string form.
 */
export function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason)
}
