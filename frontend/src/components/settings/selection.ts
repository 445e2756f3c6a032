import type { ModelProfile, ProviderModel } from '../../api/records'

export const providerOrder = ['google', 'openai', 'anthropic', 'ollama'] as const
export type ProviderId = (typeof providerOrder)[number]

/** Built-in profiles that the model cards never show. */
export const hiddenProfileIds = new Set(['mock', 'fast', 'reasoning', 'coding', 'long-context'])

export type Discovered = Record<ProviderId, ProviderModel[]>

export const emptyDiscovered = (): Discovered => ({ google: [], openai: [], anthropic: [], ollama: [] })

/** Parses the stored discovered models; only non-empty arrays are taken. */
export function parseDiscovered(text: string | null): Discovered {
  const out = emptyDiscovered()
  if (!text) return out
  try {
    const value = JSON.parse(text)
    for (const id of providerOrder) {
      if (Array.isArray(value?.[id]) && value[id].length > 0) out[id] = value[id]
    }
  } catch {
    // Unreadable: start empty.
  }
  return out
}

/** The models of a provider: discovered ones, then stored profiles not among them. */
export function providerModels(
  providerId: ProviderId,
  connected: boolean,
  discovered: Discovered,
  profiles: ModelProfile[],
): ProviderModel[] {
  if (!connected) return []
  const found = discovered[providerId] ?? []
  const ids = new Set(found.map((m) => m.id))
  const extra = profiles
    .filter((p) => p.providerId === providerId && !ids.has(p.id))
    .map((p) => ({
      id: p.id,
      providerId: p.providerId,
      modelId: p.modelId,
      name: p.name,
      description: p.description,
      contextWindow: p.maxTokens || 128000,
      isFlagship: false,
    }))
  return [...found, ...extra]
}

/**
 * The list the back end keeps after a change of the selection. The back end
 * deletes every stored profile not in it, so it also carries, unchanged, what
 * the page does not show: profiles of providers not shown as connected and
 * the built-in hidden ones. A selected profile that is already stored keeps
 * its own temperature and token limit, and every other field it has.
 */
export function syncList(
  selection: Set<string>,
  connected: (providerId: string) => boolean,
  discovered: Discovered,
  profiles: ModelProfile[],
): ModelProfile[] {
  const stored = new Map(profiles.map((p) => [p.id, p]))
  const out: ModelProfile[] = []
  const added = new Set<string>()
  for (const providerId of providerOrder) {
    for (const m of providerModels(providerId, connected(providerId), discovered, profiles)) {
      if (!selection.has(m.id) || added.has(m.id)) continue
      const old = stored.get(m.id)
      // A stored profile goes back whole, with every field the page does not change, since the
      // back end replaces it with what it is sent.
      out.push({
        ...old,
        id: m.id,
        name: m.name,
        description: m.description || null,
        providerId: m.providerId,
        modelId: m.modelId,
        temperature: old?.temperature ?? 0.2,
        maxTokens: old?.maxTokens ?? 8192,
      })
      added.add(m.id)
    }
  }
  for (const p of profiles) {
    if (added.has(p.id)) continue
    if (hiddenProfileIds.has(p.id) || !connected(p.providerId)) {
      out.push(p)
      added.add(p.id)
    }
  }
  return out
}

/** The cards of step 2: selected profiles of connected providers, hidden ids left out. */
export function enabledModels(
  profiles: ModelProfile[],
  selection: Set<string>,
  connected: (providerId: string) => boolean,
): ModelProfile[] {
  return profiles.filter((p) => connected(p.providerId) && selection.has(p.id) && !hiddenProfileIds.has(p.id))
}

/**
 * The default after the local server listed its models: unchanged (null) while the default is a
 * stored profile that runs (of a connected provider, and when local, of a model the server has);
 * otherwise the first listed model, once it is a stored profile.
 */
export function defaultAfterLocalListing(
  listed: ProviderModel[],
  profiles: ModelProfile[],
  defaultId: string,
  connected: (providerId: string) => boolean,
): string | null {
  const first = listed[0]
  if (!first || !profiles.some((p) => p.id === first.id)) return null
  const current = profiles.find((p) => p.id === defaultId)
  const runs =
    !!current &&
    !hiddenProfileIds.has(current.id) &&
    connected(current.providerId) &&
    (current.providerId !== first.providerId || listed.some((m) => m.modelId === current.modelId))
  return runs ? null : first.id
}

/** The proposed backup file: the database's own folder, dated in UTC. */
export function backupPathFor(dbPath: string | undefined, now = new Date()): string {
  const name = `zept_backup_${now.toISOString().slice(0, 10)}.sqlite`
  if (!dbPath) return name
  const slash = dbPath.lastIndexOf('/')
  return (slash > 0 ? dbPath.slice(0, slash) : slash === 0 ? '' : '.') + '/' + name
}
