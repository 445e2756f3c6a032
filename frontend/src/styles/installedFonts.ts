// The page's font lists (theme.css) name the design's families first, 'IBM Plex Sans' and the
// desktop's own (system-ui), and end with a generic family. The engine looks the names up in
// turn for every size and weight of text it draws, until one is there, and a name that is not
// there costs it most: the window's engine then also asks whether some installed family stands
// in for it. On a desktop without the first two, the first view's thirteen sizes and weights
// made 27 such vain lookups before its first frame, a third of its style pass. So the page asks
// once, as it starts, which names of its lists the engine finds, and leaves the others out:
// every text is still drawn in the first family of the list that is there, as before.

/** The custom properties that hold the page's font lists. */
export const fontListProperties = ['--zept-font-sans', '--zept-font-mono'] as const

/** The families of a CSS font list, as written (quoted names keep their quotes). */
export function familiesOf(list: string): string[] {
  return list
    .split(',')
    .map((family) => family.trim())
    .filter(Boolean)
}

/**
 * The list without the families that `found` says are missing; the last, generic family always
 * stays. Null when every family is there.
 */
export function withoutMissing(families: readonly string[], found: (family: string) => boolean): string | null {
  const kept = families.filter((family, i) => i === families.length - 1 || found(family))
  return kept.length === families.length ? null : kept.join(', ')
}

// A family is there when a text set in it, with a generic family of another kind behind it, is
// not as wide as the text set in that generic family alone. A monospace family is measured
// against a proportional one and the others against monospace, whose widths differ from theirs.
const probeText = 'mmmmmmmmmmlllliiiiWW'
const otherKind = (generic: string) => (generic === 'monospace' ? 'serif' : 'monospace')

/** Leaves the families that the engine does not find out of the page's font lists. */
export function keepInstalledFonts(root: HTMLElement = document.documentElement): void {
  const style = getComputedStyle(root)
  const lists = fontListProperties.map((property) => ({ property, families: familiesOf(style.getPropertyValue(property)) }))
  const box = document.createElement('div')
  box.style.cssText = 'position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap;font-size:32px'
  const spans = new Map<string, HTMLSpanElement>()
  const probe = (fontFamily: string) => {
    if (spans.has(fontFamily)) return
    const span = document.createElement('span')
    span.style.fontFamily = fontFamily
    span.textContent = probeText
    box.append(span)
    spans.set(fontFamily, span)
  }
  for (const { families } of lists) {
    const other = otherKind(families[families.length - 1])
    probe(other)
    for (const family of families.slice(0, -1)) probe(`${family}, ${other}`)
  }
  document.body.append(box)
  // One layout measures every span.
  const widths = new Map([...spans].map(([family, span]) => [family, span.getBoundingClientRect().width]))
  box.remove()
  for (const { property, families } of lists) {
    const other = otherKind(families[families.length - 1])
    const list = withoutMissing(families, (family) => widths.get(`${family}, ${other}`) !== widths.get(other))
    if (list !== null) root.style.setProperty(property, list)
  }
}
