import { isWindowLabel, MAIN_WINDOW_LABEL, type CommandArgs, type Transport } from './types'

/** The script message handler that the desktop window registers under the name "zept". */
export interface ZeptMessageHandler {
  postMessage(message: { cmd: string; args: CommandArgs }): Promise<unknown>
}

/** The global function through which the window hands events to the page. */
export type EventEntryPoint = (name: string, payload: unknown) => void

/** The window's handler "zeptEditMenu", which takes the names of its edit menu's items. */
export interface EditMenuHandler {
  postMessage(message: { texts: Record<string, string> }): unknown
}

export interface WindowHost {
  webkit?: { messageHandlers?: { zept?: ZeptMessageHandler; zeptEditMenu?: EditMenuHandler } }
  __zeptEvent?: EventEntryPoint
  /** Set by the window's own script before the page's scripts run. */
  __zeptWindowLabel?: string
}

export function windowHandler(host: WindowHost): ZeptMessageHandler | undefined {
  return host.webkit?.messageHandlers?.zept
}

/**
 * Reads the window's reply: {ok: value} on success, {err: text} on failure.
 * Anything else means the two sides disagree about the protocol, which is
 * reported as a failure rather than taken as an empty answer.
 */
function unwrapReply(cmd: string, reply: unknown): unknown {
  if (reply !== null && typeof reply === 'object') {
    if ('err' in reply) throw new Error(String((reply as { err: unknown }).err))
    if ('ok' in reply) return (reply as { ok: unknown }).ok
  }
  throw new Error(`Malformed reply to ${cmd} from the desktop window`)
}

export function createWindowTransport(host: WindowHost, handler: ZeptMessageHandler): Transport {
  const label = host.__zeptWindowLabel
  // Taken once, as the command handler is: the engine may hand out a new handler object on a
  // later access, without the invoke key that the window's own script added to the first.
  const editMenu = host.webkit?.messageHandlers?.zeptEditMenu
  return {
    kind: 'window',
    windowLabel: isWindowLabel(label) ? label : MAIN_WINDOW_LABEL,
    async invoke(cmd, args) {
      let reply: unknown
      try {
        reply = await handler.postMessage({ cmd, args })
      } catch (e) {
        throw e instanceof Error ? e : new Error(String(e))
      }
      return unwrapReply(cmd, reply)
    },
    // The window calls one global function for every event, whatever its
    // name; it is installed once and filtered by the listeners' names.
    subscribe(_name, deliver) {
      if (host.__zeptEvent !== deliver) host.__zeptEvent = deliver
    },
    nameEditMenu(texts) {
      void editMenu?.postMessage({ texts })
    },
  }
}
