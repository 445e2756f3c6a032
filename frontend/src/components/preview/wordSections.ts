// The text the back end makes of a Word document (the same the model reads) puts the page headers
// first, each a block "> [Header] …", and after the body the footnotes, one block
// "---\n**Footnotes:**\n…", and the page footers, each "> [Footer] …"; blocks are separated by
// an empty line. The preview draws those parts under names in the page's language and the body
// as Markdown.

export interface WordSections {
  headers: string[]
  body: string
  footnotes: string | null
  footers: string[]
}

const HEADER = '> [Header] '
const FOOTER = '> [Footer] '
const FOOTNOTES = '---\n**Footnotes:**\n'
const GAP = '\n\n'

/** The headers, the body, the footnotes and the footers of a Word document's text. */
export function wordSections(text: string): WordSections {
  let rest = text
  const headers: string[] = []
  while (rest.startsWith(HEADER)) {
    const end = rest.indexOf(GAP)
    headers.push((end < 0 ? rest : rest.slice(0, end)).slice(HEADER.length))
    rest = end < 0 ? '' : rest.slice(end + GAP.length)
  }
  const footers: string[] = []
  for (;;) {
    const start = rest.lastIndexOf(GAP)
    const last = start < 0 ? rest : rest.slice(start + GAP.length)
    if (!last.startsWith(FOOTER)) break
    footers.unshift(last.slice(FOOTER.length))
    rest = start < 0 ? '' : rest.slice(0, start)
  }
  let footnotes: string | null = null
  const notes = rest.lastIndexOf(FOOTNOTES)
  if (notes === 0 || (notes > 0 && rest.slice(0, notes).endsWith(GAP))) {
    footnotes = rest.slice(notes + FOOTNOTES.length)
    rest = rest.slice(0, notes)
  }
  return { headers, body: rest.trim(), footnotes, footers }
}
