// The local model server: it lists only the models installed on it, and each of them runs, so
// what it lists are the local models a run may use, and no other local profile.
import * as creds from '../../api/credentials'
import { listModelProfiles } from '../../api/models'
import type { ModelProfile, ProviderModel } from '../../api/records'
import { defaultAfterLocalListing, emptyDiscovered, syncList } from './selection'

export const localProviderId = 'ollama'
/** The endpoint a local server answers on when the user names none. */
export const localEndpoint = 'http://localhost:11434/v1'

/** What is wrong with a typed endpoint: the key of its text in the language tables and its values. */
export interface EndpointProblem {
  key: string
  params?: Record<string, string>
}

/**
 * What keeps a typed endpoint from reaching a server, or null when it can be saved (the back end
 * checks it again): a scheme other than http or https, no host, a colon after the host with no
 * port, a port that is not a number from 1 to 65535. An empty endpoint means the default one; an
 * endpoint without a scheme gets "http://", as the back end gives it.
 */
export function endpointProblem(typed: string): EndpointProblem | null {
  const text = typed.trim()
  if (!text) return null
  if (/\s/.test(text)) return { key: 'settings_endpoint_spaces' }
  const schemeEnd = text.indexOf('://')
  if (schemeEnd >= 0) {
    const scheme = text.slice(0, schemeEnd)
    if (!['http', 'https'].includes(scheme.toLowerCase())) return { key: 'settings_endpoint_bad_scheme', params: { scheme } }
  }
  const rest = schemeEnd >= 0 ? text.slice(schemeEnd + 3) : text
  const authority = rest.split(/[/?#]/, 1)[0]
  let host = authority
  let port: string | null = null
  if (authority.startsWith('[')) {
    const close = authority.indexOf(']')
    if (close < 0) return { key: 'settings_endpoint_bad_host', params: { host: authority } }
    host = authority.slice(0, close + 1)
    const after = authority.slice(close + 1)
    if (after && !after.startsWith(':')) return { key: 'settings_endpoint_bad_host', params: { host: authority } }
    if (after) port = after.slice(1)
  } else if (authority.includes(':')) {
    const colon = authority.lastIndexOf(':')
    host = authority.slice(0, colon)
    port = authority.slice(colon + 1)
  }
  if (!host || host === '[]') return { key: 'settings_endpoint_no_host' }
  if (host.includes(':') && !host.startsWith('[')) return { key: 'settings_endpoint_bad_host', params: { host } }
  if (port === null) return null
  if (port === '') return { key: 'settings_endpoint_no_port' }
  const value = /^[0-9]+$/.test(port) ? Number(port) : NaN
  if (!(value >= 1 && value <= 65535)) return { key: 'settings_endpoint_bad_port', params: { port } }
  return null
}

/**
 * The selection once the local server has listed `listed`: every listed model checked, and every
 * local profile of a model the server does not have (a built-in one among them) unchecked.
 */
export function selectionAfterLocalListing(selection: Set<string>, profiles: ModelProfile[], listed: ProviderModel[]): Set<string> {
  const models = new Set(listed.map((m) => m.modelId))
  const next = new Set([...selection].filter((id) => {
    const p = profiles.find((x) => x.id === id)
    return !p || p.providerId !== localProviderId || models.has(p.modelId)
  }))
  for (const m of listed) next.add(m.id)
  return next
}

/**
 * Stores the local server's endpoint, asks the server for its models and makes them the local
 * models that are enabled; the default moves to the first of them unless it already runs.
 * Resolves with the listed models; rejects with what is wrong with the endpoint (nothing is stored)
 * or with the back end's failure (the endpoint stays).
 */
export async function connectLocalServer(endpoint: string, t: (key: string, params?: Record<string, string>) => string): Promise<ProviderModel[]> {
  const problem = endpointProblem(endpoint)
  if (problem) throw new Error(t(problem.key, problem.params))
  await creds.setProviderCredential(localProviderId, endpoint.trim() || localEndpoint)
  const listed = await creds.fetchProviderModels(localProviderId)
  if (listed.length === 0) return listed
  const [statuses, profiles, current] = await Promise.all([creds.providerCredentialStatus(), listModelProfiles(), creds.getDefaultModelProfile()])
  const connected = (id: string) => statuses.some((s) => s.providerId === id && s.configured)
  const selection = selectionAfterLocalListing(new Set(profiles.filter((p) => connected(p.providerId)).map((p) => p.id)), profiles, listed)
  const stored = await creds.syncSelectedModelProfiles(syncList(selection, connected, { ...emptyDiscovered(), ollama: listed }, profiles))
  const next = defaultAfterLocalListing(listed, stored, current ?? '', connected)
  if (next) await creds.setDefaultModelProfile(next)
  return listed
}
