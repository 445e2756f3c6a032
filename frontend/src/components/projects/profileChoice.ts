// Which model profile a picker starts on. A profile is usable when its provider is connected (a
// key is stored, or the local server answered); a picker never moves the user onto a profile
// that cannot run when one that can is there.
import type { ModelProfileRecord } from './wizardForm'

export interface ProviderStatus {
  providerId: string
  configured: boolean
  endpoint?: string | null
}

/** The ids of the providers that can run a model now. */
export function connectedProviders(statuses: readonly ProviderStatus[] | null | undefined): Set<string> {
  return new Set((statuses ?? []).filter((s) => s.configured).map((s) => s.providerId))
}

/** Whether the profile's provider is connected. */
export function isUsable(profile: ModelProfileRecord | null | undefined, connected: ReadonlySet<string>): boolean {
  return !!profile?.providerId && connected.has(profile.providerId)
}

/**
 * The first of the wanted ids that names a usable profile of `profiles`; else the first usable
 * profile of `fallbacks`; else nothing, and the caller keeps its own order (no choice can run).
 */
export function preferredProfile(
  profiles: readonly ModelProfileRecord[],
  fallbacks: readonly ModelProfileRecord[],
  connected: ReadonlySet<string>,
  wanted: readonly (string | null | undefined)[],
): string | undefined {
  for (const id of wanted) {
    if (!id) continue
    if (isUsable(profiles.find((p) => p.id === id), connected)) return id
  }
  return fallbacks.find((p) => isUsable(p, connected))?.id
}
