// The subset of Markdown that agent answers use, turned into blocks and HTML.
// Every character of the source is escaped before any mark-up is added, so no
// tag or attribute can come from the text itself. Each pass below walks its
// input once: no pattern is retried from every position, so a long answer, or
// one full of unmatched markers, renders in time proportional to its length.

/** How a table column's cells are aligned, from its separator cell: "---:" right, ":---:" centre. */
export type CellAlign = 'left' | 'right' | 'center'

export type MarkdownBlock =
  | { kind: 'code'; language: string; code: string }
  | { kind: 'table'; headers: string[]; rows: string[][]; align: CellAlign[] }
  | { kind: 'text'; html: string }

const entities: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => entities[c])
}

/** Replaces every `marker`text`marker` pair (text not empty) with the tags; the first closing marker wins. */
function wrapPairs(text: string, marker: string, open: string, close: string): string {
  const width = marker.length
  let out = ''
  let from = 0
  let i = text.indexOf(marker)
  while (i !== -1) {
    const end = text.indexOf(marker, i + width + 1)
    // No closing marker after this opener means none after any later one either.
    if (end === -1) break
    out += text.slice(from, i) + open + text.slice(i + width, end) + close
    from = end + width
    i = text.indexOf(marker, from)
  }
  return out + text.slice(from)
}

/** Replaces `marker`text`marker` where the text is not empty and holds no marker character. */
function wrapSingles(text: string, marker: string, open: string, close: string): string {
  let out = ''
  let from = 0
  let i = text.indexOf(marker)
  while (i !== -1) {
    const end = text.indexOf(marker, i + 1)
    if (end === -1) break
    if (end === i + 1) {
      // Two markers side by side: the second may open a pair of its own.
      i = end
      continue
    }
    out += text.slice(from, i) + open + text.slice(i + 1, end) + close
    from = end + 1
    i = text.indexOf(marker, from)
  }
  return out + text.slice(from)
}

const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v'

/** The length of a web address starting at `at` and ending before a ")"; 0 when there is none. */
function addressLength(text: string, at: number): number {
  const scheme = text.startsWith('https://', at) ? 8 : text.startsWith('http://', at) ? 7 : 0
  if (scheme === 0) return 0
  let k = at + scheme
  while (k < text.length && text[k] !== ')' && !isSpace(text[k])) k++
  return k > at + scheme && text[k] === ')' ? k - at : 0
}

/** Links of the form [label](http(s)://address); other addresses stay text. */
function linkify(text: string): string {
  let out = ''
  let from = 0
  let close = -1
  let closeAddress = 0
  let i = text.indexOf('[')
  while (i !== -1) {
    // Every opener before the same "]" shares it and the address after it, so both are read once.
    if (close <= i) {
      close = text.indexOf(']', i + 1)
      if (close === -1) break
      closeAddress = text[close + 1] === '(' ? addressLength(text, close + 2) : 0
    }
    const length = close > i + 1 ? closeAddress : 0
    if (length > 0) {
      const label = text.slice(i + 1, close)
      const href = text.slice(close + 2, close + 2 + length)
      out +=
        text.slice(from, i) +
        `<a href="${href}" target="_blank" rel="noopener noreferrer" class="chat-link">${label}<span class="link-icon"> ↗</span></a>`
      from = close + 3 + length
      i = text.indexOf('[', from)
    } else {
      i = text.indexOf('[', i + 1)
    }
  }
  return out + text.slice(from)
}

// A word longer than this many characters gets a break opportunity after each further stretch of
// `wordStretch`: the web engine lays out a long unbroken line many times slower than one it may
// break (a line of a megabyte took minutes), and copying the text loses nothing.
const longWord = 48
const wordStretch = 16

/** Adds `<wbr>` inside long runs of text without a space in HTML, never inside a tag or an entity. */
export function breakLongWords(html: string): string {
  let out = ''
  let from = 0
  let run = 0
  let inTag = false
  let inEntity = false
  for (let i = 0; i < html.length; i++) {
    const c = html.charCodeAt(i)
    if (inTag) {
      if (c === 62 /* > */) inTag = false
      continue
    }
    if (c === 60 /* < */) {
      inTag = true
      run = 0
      continue
    }
    if (inEntity) {
      if (c === 59 /* ; */) inEntity = false
      continue
    }
    if (c === 32 || c === 9 || c === 10 || c === 13) {
      run = 0
      continue
    }
    // A low surrogate ends the character its high one began.
    if (c >= 0xdc00 && c <= 0xdfff) continue
    if (run >= longWord && (run - longWord) % wordStretch === 0) {
      out += html.slice(from, i) + '<wbr>'
      from = i
    }
    run++
    if (c === 38 /* & */) inEntity = true
  }
  return from === 0 ? html : out + html.slice(from)
}

/** Inline formatting of one line: escaping, emphasis, inline code, links, in that order. */
export function renderInline(text: string): string {
  let html = escapeHtml(text)
  html = wrapPairs(html, '***', '<strong><em>', '</em></strong>')
  html = wrapPairs(html, '**', '<strong>', '</strong>')
  html = wrapSingles(html, '*', '<em>', '</em>')
  html = wrapSingles(html, '`', '<code class="inline-code">', '</code>')
  return breakLongWords(linkify(html))
}

const fence = '```'
const opensFence = (line: string) => line.trim().startsWith(fence)
const isPipeRow = (line: string) => {
  const t = line.trim()
  return t.startsWith('|') && t.endsWith('|')
}
const opensTable = (lines: string[], i: number) =>
  i + 1 < lines.length && isPipeRow(lines[i]) && lines[i + 1].includes('---') && lines[i + 1].trim().startsWith('|')

function fenceLanguage(line: string): string {
  const match = /^[A-Za-z0-9_-]+/.exec(line.trim().slice(fence.length))
  return match ? match[0].toLowerCase() : 'code'
}

/**
 * The cells of a table row: the parts between its bars. A bar written "\|" (as the app writes a
 * bar inside a cell of the tables it makes, from Word documents and spreadsheets) is the cell's
 * own text, drawn as "|".
 */
export function tableCells(line: string): string[] {
  return line
    .trim()
    .split(/(?<!\\)\|/)
    .slice(1, -1)
    .map((cell) => cell.trim().replaceAll('\\|', '|'))
}

/** The alignment of each column, read from the separator line's cells. */
export function tableAlignment(separator: string): CellAlign[] {
  return tableCells(separator).map((cell) => {
    const right = cell.endsWith(':')
    if (cell.startsWith(':') && right) return 'center'
    return right ? 'right' : 'left'
  })
}

/**
 * The nesting of list items in one run of text, from their indentation: an item indented more
 * than the item above it is its child, one indented as far as an earlier item is that item's
 * sibling. A line that is no item and not indented ends the list.
 */
class ListNesting {
  private indents: number[] = []

  depth(line: string): number {
    const indent = indentOf(line)
    while (this.indents.length > 0 && this.indents[this.indents.length - 1] >= indent) this.indents.pop()
    this.indents.push(indent)
    return this.indents.length - 1
  }

  other(line: string) {
    if (line.trim() !== '' && indentOf(line) === 0) this.indents = []
  }
}

/** The width of a line's leading white space, a tab counting as four spaces. */
function indentOf(line: string): number {
  let width = 0
  for (const c of line) {
    if (c === ' ') width++
    else if (c === '\t') width += 4
    else break
  }
  return width
}

// Deeper items are drawn as deep as the sixth level.
const deepestList = 6
const listClass = (depth: number) => (depth > 0 ? `chat-list-item chat-list-depth-${Math.min(depth, deepestList)}` : 'chat-list-item')

const numbered = /^(\d+)\.\s+(.*)$/

/**
 * One line of a text run as HTML. List items stand alone, each with its depth and its number as
 * written, so that any stretch of a run can be drawn without the lines around it.
 */
function renderLine(line: string, nesting: ListNesting): string {
  return renderLineAt(line, listDepth(line, nesting))
}

/** The depth of a list item among the lines before it (null for any other line), the nesting moved past it. */
function listDepth(line: string, nesting: ListNesting): number | null {
  const t = line.trim()
  if (t === '') return null
  if (t.startsWith('- ') || t.startsWith('* ') || numbered.test(t)) return nesting.depth(line)
  nesting.other(line)
  return null
}

/** A line's HTML, a list item drawn at `depth`. */
function renderLineAt(line: string, depth: number | null): string {
  const t = line.trim()
  if (t === '') return '<div class="chat-spacer"></div>'
  if (t.startsWith('- ') || t.startsWith('* ')) return `<li class="${listClass(depth ?? 0)}">${renderInline(t.slice(2))}</li>`
  const item = numbered.exec(t)
  if (item) return `<li class="${listClass(depth ?? 0)} chat-list-numbered" value="${item[1]}">${renderInline(item[2])}</li>`
  if (t.startsWith('### ')) return `<h4 class="chat-heading-3">${renderInline(t.slice(4))}</h4>`
  if (t.startsWith('## ')) return `<h3 class="chat-heading-2">${renderInline(t.slice(3))}</h3>`
  if (t.startsWith('# ')) return `<h2 class="chat-heading-1">${renderInline(t.slice(2))}</h2>`
  if (t.startsWith('> ')) return `<blockquote class="chat-quote">${renderInline(t.slice(2))}</blockquote>`
  return `<p class="chat-paragraph">${renderInline(t)}</p>`
}

// The source length of the blocks whose HTML is made only when it is first read.
const lazySizes = new WeakMap<MarkdownBlock, number>()

/** A text block whose HTML `render` makes the first time it is read. */
function lazyText(render: () => string, size: number): MarkdownBlock {
  let html: string | undefined
  const block = Object.defineProperty({ kind: 'text' }, 'html', { enumerable: true, get: () => (html ??= render()) }) as MarkdownBlock
  lazySizes.set(block, size)
  return block
}

// About what a line's HTML adds to its text (its element and class): a block's size is counted as
// the HTML it will make, so a stretch holds as much as when the HTML was made at once.
const lineMarkup = 32

/** About how much a block puts in the document, read without making HTML that is not made yet. */
export function blockSize(block: MarkdownBlock): number {
  const lazy = lazySizes.get(block)
  if (lazy !== undefined) return lazy
  if (block.kind === 'text') return block.html.length
  if (block.kind === 'code') return block.code.length
  return block.rows.reduce((sum, row) => sum + row.reduce((n, cell) => n + cell.length + 10, 0), 0)
}

/**
 * A paragraph line longer than `max` characters as several paragraphs that read as one (the
 * cut ones without their bottom margin), each of at most `max` characters, cut after a space
 * where one is near: each can then be drawn on its own, and its HTML is made when it is drawn.
 * Other lines as one block that `renderLine` draws.
 */
function cutLine(line: string, max: number, nesting: ListNesting): MarkdownBlock[] {
  const t = line.trim()
  const marked = ['#', '- ', '* ', '> '].some((m) => t.startsWith(m)) || numbered.test(t.slice(0, 24))
  if (t.length <= max || marked) return [{ kind: 'text', html: renderLine(line, nesting) }]
  nesting.other(line)
  const pieces: MarkdownBlock[] = []
  const piece = (from: number, to: number, cls: string) =>
    pieces.push(lazyText(() => `<p class="${cls}">${renderInline(t.slice(from, to))}</p>`, to - from))
  let at = 0
  while (t.length - at > max) {
    // A space in the piece's last tenth; looked for there only, so that a line without spaces is
    // not read back to its start for every piece.
    let end = at + max
    while (end > at + max * 0.9 && t[end] !== ' ') end--
    if (end <= at + max * 0.9) end = at + max
    // Never between the two halves of a character outside the basic plane.
    const c = t.charCodeAt(end)
    if (c >= 0xdc00 && c <= 0xdfff) end--
    piece(at, end, 'chat-paragraph chat-paragraph-cut')
    at = end
  }
  piece(at, t.length, 'chat-paragraph')
  return pieces
}

/**
 * The blocks of the content (code blocks, tables and runs of text) in text order, each made as it
 * is asked for: a reader that stops after the first few has parsed only as far as they reach. With
 * `maxRunLines`, a long run of text comes as several blocks of at most that many lines, whose
 * HTML put together is the run's: a long document can then be drawn a part at a time. With
 * `maxLineChars` too, a paragraph line longer than that comes as blocks of its own, its pieces.
 * A text block's HTML is made when it is first read.
 */
export function* markdownBlocks(content: string, maxRunLines = Infinity, maxLineChars = Infinity): Generator<MarkdownBlock> {
  const lines = content.split(/\r?\n/)
  let i = 0
  while (i < lines.length) {
    if (opensFence(lines[i])) {
      const language = fenceLanguage(lines[i])
      const start = ++i
      while (i < lines.length && !opensFence(lines[i])) i++
      yield { kind: 'code', language, code: lines.slice(start, i).join('\n') }
      i++ // the closing line, when there is one
    } else if (opensTable(lines, i)) {
      const headers = tableCells(lines[i])
      const align = tableAlignment(lines[i + 1])
      i += 2
      const rows: string[][] = []
      while (i < lines.length && isPipeRow(lines[i])) rows.push(tableCells(lines[i++]))
      yield { kind: 'table', headers, rows, align }
    } else {
      // A run of text, read a line at a time; its blocks are handed out as they fill.
      const ready: MarkdownBlock[] = []
      // A list item's depth depends on the lines before it: it is found as each line is read,
      // while the HTML waits until the block is drawn.
      const nesting = new ListNesting()
      let group: [string, number | null][] = []
      let groupSize = 0
      const flush = () => {
        if (group.length) {
          const source = group
          ready.push(lazyText(() => source.map(([line, depth]) => renderLineAt(line, depth)).join(''), groupSize))
        }
        group = []
        groupSize = 0
      }
      const add = (line: string) => {
        const pieces = line.length > maxLineChars ? cutLine(line, maxLineChars, nesting) : null
        if (pieces && pieces.length > 1) {
          flush()
          ready.push(...pieces)
          return
        }
        group.push([line, listDepth(line, nesting)])
        groupSize += line.length + lineMarkup
        if (group.length >= maxRunLines) flush()
      }
      // The blank lines before the run's first line of text wait for it: a run of blank lines
      // alone adds no block.
      let held: string[] | null = []
      for (; i < lines.length && !opensFence(lines[i]) && !opensTable(lines, i); i++) {
        const line = lines[i]
        if (held) {
          if (line.trim() === '') {
            held.push(line)
            continue
          }
          held.forEach(add)
          held = null
        }
        add(line)
        if (ready.length) yield* ready.splice(0)
      }
      flush()
      yield* ready
    }
  }
}

/** All the blocks of the content, as `markdownBlocks` gives them. */
export function parseMarkdown(content: string, maxRunLines = Infinity, maxLineChars = Infinity): MarkdownBlock[] {
  return [...markdownBlocks(content, maxRunLines, maxLineChars)]
}
