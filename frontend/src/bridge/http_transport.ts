import type { Transport } from './types'

export interface HttpHost {
  fetch: typeof fetch
  EventSource?: typeof EventSource
}

/**
 * The loopback test server. The page was first loaded with the token in its
 * address and the server answered with an HttpOnly cookie, so same-origin
 * requests are authorised without the script ever seeing the token.
 */
export function createHttpTransport(host: HttpHost): Transport {
  let source: EventSource | null = null
  const subscribed = new Set<string>()

  return {
    kind: 'http',
    async invoke(cmd, args) {
      let response: Response
      try {
        response = await host.fetch(`/ipc/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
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
        source = new host.EventSource('/events')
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
  }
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
