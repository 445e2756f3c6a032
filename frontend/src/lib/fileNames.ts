// File names as the explorer, the tabs and the previews compare and classify them.

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
/** Natural order ignoring case: numbers inside names compare as numbers. */
export const naturalCompare = (a: string, b: string) => collator.compare(a, b)

/** The text after the last "." of the last segment, lower-cased; "" without one. */
export function extensionOf(path: string): string {
  const name = path.split('/').pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}

/**
 * A path as the project shows it: relative to the project's folder when it lies inside it
 * ("output/report.md"), the folder itself as "."; any other path, and any path when the folder is
 * not known, as it stands.
 */
export function projectRelativePath(path: string, root: string | null | undefined): string {
  const folder = (root ?? '').replace(/\/+$/, '')
  if (!folder || !path.startsWith(folder)) return path
  const rest = path.slice(folder.length)
  if (rest === '' || rest === '/') return '.'
  return rest.startsWith('/') ? rest.replace(/^\/+/, '') : path
}
