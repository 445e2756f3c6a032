// Which model profile a picker starts on. A profile is usable when its provider is connected (a
// key is stored, or the local server answered); a picker never moves the user onto a profile
// that cannot run when one that can is there.
import type { ModelProfile, ProviderStatus } from '../api/records'

/** What the choice reads of a profile. */
type Choosable = Pick<ModelProfile, 'id' | 'providerId'>

/** The ids of the providers that can run a model now. */
export function connectedProviders(statuses: readonly ProviderStatus[] | null | undefined): Set<string> {
  return new Set((statuses ?? []).filter((s) => s.configured).map((s) => s.providerId))
}

/** Whether the profile's provider is connected. */
export function isUsable(profile: Choosable | null | undefined, connected: ReadonlySet<string>): boolean {
  return !!profile?.providerId && connected.has(profile.providerId)
}

/**
 * The first of the wanted ids that names a usable profile of `profiles`; else the first usable
 * profile of `fallbacks`; else nothing, and the caller keeps its own order (no choice can run).
 */
export function preferredProfile(
  profiles: readonly Choosable[],
  fallbacks: readonly Choosable[],
  connected: ReadonlySet<string>,
  wanted: readonly (string | null | undefined)[],
): string | undefined {
  for (const id of wanted) {
    if (!id) continue
    if (isUsable(profiles.find((p) => p.id === id), connected)) return id
  }
  return fallbacks.find((p) => isUsable(p, connected))?.id
}
