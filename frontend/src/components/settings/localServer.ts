// The local model server: it lists only the models installed on it, and each of them runs, so
// what it lists are the local models a run may use, and no other local profile.
import * as creds from '../../api/credentials'
import { listModelProfiles } from '../../api/models'
import type { ModelProfile, ProviderModel } from '../../api/records'
import { defaultAfterLocalListing, emptyDiscovered, syncList } from './selection'

export const localProviderId = 'ollama'
/** The endpoint a local server answers on when the user names none. */
export const localEndpoint = 'http://localhost:11434/v1'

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
 * Resolves with the listed models; rejects with the back end's failure (the endpoint stays).
 */
export async function connectLocalServer(endpoint: string): Promise<ProviderModel[]> {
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
