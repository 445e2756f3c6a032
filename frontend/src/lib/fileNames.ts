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
