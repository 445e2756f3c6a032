import { isWindowLabel, MAIN_WINDOW_LABEL, type CommandArgs, type Transport } from './types'

export interface HttpHost {
  fetch: typeof fetch
  EventSource?: typeof EventSource
  /**
   * The page's address: a page opened as a window carries its label as `?label=`, and the
   * address the server prints carries the token as `?token=`.
   */
  location?: { search: string; pathname?: string; hash?: string }
  /** Where the page keeps the token for its tab, so that a reload still has it. */
  sessionStorage?: Pick<Storage, 'getItem' | 'setItem'>
  /** Takes the token out of the address, and so out of the tab's history. */
  history?: Pick<History, 'replaceState' | 'state'>
  open?: (url: string, target?: string, features?: string) => unknown
}

/** The command that opens a window; in a browser it becomes a browser window. */
const CREATE_WINDOW = 'plugin:webview|create_webview_window'

/** The session storage key of the server's token. */
export const TOKEN_KEY = 'zept_token'

/**
 * The loopback test server. Every command carries the server's token in the
 * header "X-Zept-Token", and the event stream carries it in its address. The
 * cookie the server sets reaches every port of 127.0.0.1, so it only serves
 * the front end's files (the page's scripts, styles, and the pages of the
 * windows it opens); a page of another program, which has the cookie but not
 * the token, can neither call a command nor read the events.
 */
export function createHttpTransport(host: HttpHost): Transport {
  let source: EventSource | null = null
  // Resolved when the server has answered the stream: it delivers events from then on, and an
  // event sent before that (a reply to "print-ready", say) would be lost.
  let opened: Promise<void> = Promise.resolve()
  const subscribed = new Set<string>()
  const windowLabel = labelOfAddress(host.location?.search ?? '')
  const token = takePageToken(host)

  return {
    kind: 'http',
    windowLabel,
    async invoke(cmd, args) {
      if (cmd === CREATE_WINDOW) return openWindow(host, args)
      let response: Response
      try {
        response = await host.fetch(`/ipc/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            'X-Zept-Window': windowLabel,
            ...(token ? { 'X-Zept-Token': token } : {}),
          },
          body: JSON.stringify(args ?? {}),
          credentials: 'same-origin',
        })
      } catch (e) {
        throw new Error(`Cannot reach the ZEPT back end for ${cmd}: ${e instanceof Error ? e.message : String(e)}`)
      }
      const body = await response.text()
      if (response.status === 200) {
        try {
          return JSON.parse(body)
        } catch {
          throw new Error(`Malformed answer to ${cmd}: not JSON`)
        }
      }
      if (response.status === 400) throw new Error(errorTextOf(body))
      const status = `${response.status}${response.statusText ? ' ' + response.statusText : ''}`
      const detail = body.trim() ? `: ${body.trim().slice(0, 200)}` : ''
      throw new Error(`Command ${cmd} failed with HTTP status ${status}${detail}`)
    },
    // Server-sent events carry their name in the "event:" field, and an
    // EventSource hands named events only to listeners of that name, so the
    // one stream gets one listener per event name that the page asks for.
    subscribe(name, deliver) {
      if (subscribed.has(name)) return
      if (!source) {
        if (!host.EventSource) {
          console.error('Back-end events are unavailable: this browser has no EventSource')
          return
        }
        // The stream of a window other than the main one gets the events sent to its label.
        // An EventSource sends no headers of the page's own, so the token is in the address.
        const query = [
          ...(token ? [`token=${encodeURIComponent(token)}`] : []),
          ...(windowLabel === MAIN_WINDOW_LABEL ? [] : [`label=${encodeURIComponent(windowLabel)}`]),
        ]
        const stream = new host.EventSource(query.length ? `/events?${query.join('&')}` : '/events')
        opened = new Promise((resolve) => stream.addEventListener('open', () => resolve()))
        source = stream
      }
      subscribed.add(name)
      source.addEventListener(name, (message: Event) => {
        const data = (message as MessageEvent<string>).data
        let payload: unknown
        try {
          payload = JSON.parse(data)
        } catch {
          console.error(`Dropped back-end event ${name}: its data is not JSON`)
          return
        }
        deliver(name, payload)
      })
    },
    subscribed: () => opened,
  }
}

/**
 * The server's token for this page. The address the server prints carries it
 * as `?token=`: the page keeps it for its tab in session storage and takes it
 * out of the address at once, so that neither the address bar nor the tab's
 * history shows it. A reload, or another route visited in the tab, finds it in
 * session storage, and so does a window that one of our pages opens: the
 * browser gives a window opened with window.open a copy of its opener's
 * session storage. Null when the page has none (a page opened by hand, or by
 * another program's page).
 */
function takePageToken(host: HttpHost): string | null {
  const search = host.location?.search ?? ''
  const given = new URLSearchParams(search).get('token')
  if (!given) return host.sessionStorage?.getItem(TOKEN_KEY) ?? null
  host.sessionStorage?.setItem(TOKEN_KEY, given)
  if (host.history && host.location) {
    // The other parameters stay exactly as they were written.
    const rest = search
      .replace(/^\?/, '')
      .split('&')
      .filter((part) => part !== '' && !new URLSearchParams(part).has('token'))
    const address = `${host.location.pathname ?? '/'}${rest.length ? `?${rest.join('&')}` : ''}${host.location.hash ?? ''}`
    host.history.replaceState(host.history.state, '', address)
  }
  return given
}

/** The label named by `?label=` in the page's address; "main" without one. */
function labelOfAddress(search: string): string {
  const label = new URLSearchParams(search).get('label')
  return isWindowLabel(label) ? label : MAIN_WINDOW_LABEL
}

/**
 * Opens a page of ours as a browser window, with the window's label in its
 * address, which is how that page learns it. The options are those of the
 * desktop window's command ({options: {label, url, width, height, ...}} or
 * the same keys at the top), refused by the same rules.
 */
function openWindow(host: HttpHost, args: CommandArgs): null {
  const options = (typeof args.options === 'object' && args.options !== null ? args.options : args) as Record<
    string,
    unknown
  >
  const label = options.label
  if (!isWindowLabel(label)) {
    throw new Error('window labels may only hold letters, digits, `-`, `/`, `:` and `_`')
  }
  const url = typeof options.url === 'string' ? options.url : 'index.html'
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(url) || url.startsWith('//')) {
    throw new Error(`only pages of the application can be opened: ${url}`)
  }
  const path = url === '' || url === 'index.html' || url === '/index.html' ? '/' : url.startsWith('/') ? url : `/${url}`
  const address = `${path}${path.includes('?') ? '&' : '?'}label=${encodeURIComponent(label)}`
  const size = (key: string) => (typeof options[key] === 'number' ? `,${key}=${options[key]}` : '')
  const opened = host.open?.(address, '_blank', `popup${size('width')}${size('height')}`)
  if (!opened) throw new Error(`Failed to open window ${label}: the browser did not open it`)
  return null
}

/** The error body is one JSON string; fall back to the raw text if it is not. */
function errorTextOf(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body)
    return typeof parsed === 'string' ? parsed : body
  } catch {
    return body
  }
}
