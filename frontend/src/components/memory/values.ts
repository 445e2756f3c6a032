// A run stores what was asked and answered under "project:<project id>:interaction:<agent id>:<id>"
// or "global:interaction:<agent id>:<id>"; a key that begins "interaction:" reads so too.
const interactionPrefix = /^(?:project:[^:]*:|global:)?interaction:/

/** The heading of an entry; keys written by runs read as interactions, named by what follows "interaction:". */
export function memoryTitle(key: string): string {
  const prefix = interactionPrefix.exec(key)?.[0]
  if (prefix === undefined) return key
  return `Interaction (${key.slice(prefix.length).split(':')[0]})`
}

export const isInteraction = (key: string) => interactionPrefix.test(key)

/** A hit's score as the back end rounds it, with no padding zeros: 0.7, 0.705, 1, 0. */
export const scoreText = (score: number): string => String(score)

export function contentText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value !== null && typeof value === 'object') return JSON.stringify(value, null, 2)
  return String(value)
}

export function memoryTags(value: unknown): string[] {
  const tags = (value as { tags?: unknown } | null)?.tags
  return value !== null && typeof value === 'object' && Array.isArray(tags) ? tags.map(String) : []
}

/** The editor's fields for an entry. */
export function editorFields(value: unknown): { content: string; tags: string } {
  if (typeof value === 'string') return { content: value, tags: '' }
  if (value !== null && typeof value === 'object' && 'content' in value) {
    const v = value as { content: unknown; tags?: unknown }
    return { content: contentText(v.content), tags: memoryTags(value).join(', ') }
  }
  return { content: JSON.stringify(value, null, 2), tags: '' }
}

/** The stored value for the editor's fields. */
export function memoryValue(content: string, tags: string): unknown {
  const list = tags
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t)
  if (list.length) return { content, tags: list }
  try {
    return JSON.parse(content)
  } catch {
    return content
  }
}
