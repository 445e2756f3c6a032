// The preview's rules that need no component: which viewer a file gets, the
// size limit and the size text, plan files, the spreadsheet's cell rules and
// copies, the Markdown statistics and anchors, and the print page rule.
import { extensionOf, naturalCompare } from '../../lib/fileNames'

/** The largest file loaded into a viewer: 20 MiB. */
export const PREVIEW_LIMIT = 20 * 1024 * 1024

export type PreviewKind = 'text' | 'html' | 'pdf' | 'sheet' | 'word' | 'slides'

const kindByExtension: Record<string, PreviewKind> = {
  md: 'text',
  markdown: 'text',
  txt: 'text',
  html: 'html',
  htm: 'html',
  pdf: 'pdf',
  csv: 'sheet',
  tsv: 'sheet',
  xlsx: 'sheet',
  xls: 'sheet',
  xlsm: 'sheet',
  xlsb: 'sheet',
  ods: 'sheet',
  docx: 'word',
  doc: 'word',
  pptx: 'slides',
  ppt: 'slides',
}

export const previewKind = (path: string): PreviewKind | null => kindByExtension[extensionOf(path)] ?? null
/** Every extension that has a viewer. */
export const previewExtensions = (): string[] => Object.keys(kindByExtension)
export const isOversize = (sizeBytes: number | undefined) => (sizeBytes ?? 0) > PREVIEW_LIMIT

const units = ['B', 'KB', 'MB', 'GB']
/** "0 B", "1.5 MB", "2 KB": powers of 1024, one decimal, trailing zero dropped. */
export function formatSize(bytes: number | undefined): string {
  const n = Math.max(0, bytes ?? 0)
  if (n === 0) return '0 B'
  let unit = 0
  while (unit < units.length - 1 && n >= 1024 ** (unit + 1)) unit++
  const value = Math.round((n / 1024 ** unit) * 10) / 10
  return `${value} ${units[unit]}`
}

export function isPlanFile(relativePath: string): boolean {
  const p = relativePath.toLowerCase()
  return p.startsWith('workings/plans/') || p.startsWith('workings/plan') || p.endsWith('_plan.md') || p === 'workings/plan.md'
}

/** Badge of a spreadsheet by its format: text and colours. */
export function sheetBadge(format: string): { text: string; color: string; background: string } {
  const f = format.toLowerCase()
  if (['xlsx', 'xls', 'xlsm', 'xlsb'].includes(f)) return { text: 'EXCEL', color: '#107c41', background: '#e8f5e9' }
  if (f === 'ods') return { text: 'ODS', color: '#107c41', background: '#e8f5e9' }
  if (f === 'tsv') return { text: 'TSV', color: '#b26a00', background: '#fff8e1' }
  return { text: 'CSV', color: '#008272', background: '#e0f2f1' }
}

const identifierWords = new Set([
  'id', 'stt', 'uuid', 'guid', 'code', 'zip', 'postal', 'phone', 'tel', 'mobile', 'sdt', 'sđt', 'mst', 'vat', 'tax',
  'fax', 'date', 'day', 'month', 'year', 'ngay', 'ngày', 'thang', 'tháng', 'nam', 'năm',
])
const amountWords = ['amount', 'total', 'value', 'tien', 'phi', 'paid', 'cost', 'price']

/** A column of identifiers, dates or codes: its digits are shown as written. */
export function isIdentifierHeader(header: string): boolean {
  const h = (header ?? '').toLowerCase()
  const words = h.split(/[\s_\-./\\]+/).filter(Boolean)
  const amount = amountWords.some((w) => h.includes(w))
  if (words.some((w) => identifierWords.has(w) && !(amount && (w === 'vat' || w === 'tax' || w === 'stt')))) return true
  if (['tax_code', 'ma_so_thue', 'zip_code', 'postal_code'].some((w) => h.includes(w))) return true
  return h.endsWith('_code') || h.endsWith('_id') || h.endsWith('_date') || /^(code_|id_|date_)/.test(h)
}

export function isNumberLike(cell: string, header: string): boolean {
  const c = (cell ?? '').trim()
  if (c === '' || c === '-' || c === '—') return false
  if (c.startsWith('0') && c !== '0' && !c.startsWith('0.')) return false
  if (!/^-?\d+(\.\d+)?$/.test(c)) return false
  return !isIdentifierHeader(header)
}

/** "," thousands separators in the integer part; the fraction as written. */
export function formatNumberCell(cell: string): string {
  const c = cell.trim()
  const [whole, fraction] = c.split('.')
  const sign = whole.startsWith('-') ? '-' : ''
  const plain = whole.replace('-', '')
  // Groups of three from the right, in one pass (a pattern looking ahead to the end from every
  // digit takes the square of a long cell's length).
  let digits = plain.slice(0, plain.length % 3 || 3)
  for (let i = digits.length; i < plain.length; i += 3) digits += ',' + plain.slice(i, i + 3)
  return sign + digits + (fraction !== undefined ? `.${fraction}` : '')
}

const numericValue = (s: string) => {
  const t = s.replace(/,/g, '')
  return t !== '' && Number.isFinite(Number(t)) ? Number(t) : null
}

/** Two cells: as numbers when both are (commas removed), else in natural order ignoring case. */
export function compareCells(a: string | undefined, b: string | undefined): number {
  const x = (a ?? '').trim()
  const y = (b ?? '').trim()
  if (x !== '' && y !== '') {
    const nx = numericValue(x)
    const ny = numericValue(y)
    if (nx !== null && ny !== null) return nx - ny
  }
  return naturalCompare(x, y)
}

export type SortState = { column: number; direction: 'asc' | 'desc' } | null

/** One more click on a column's header: ascending, descending, then no sort. */
export function nextSort(current: SortState, column: number): SortState {
  if (!current || current.column !== column) return { column, direction: 'asc' }
  return current.direction === 'asc' ? { column, direction: 'desc' } : null
}

/** The rows in the order of the sort; the sheet's order without one. Row indices kept. */
export function sortedRowIndices(rows: readonly string[][], sort: SortState, indices?: number[]): number[] {
  const order = indices ?? rows.map((_, i) => i)
  if (!sort) return order
  // Each cell is read and parsed once per sort, into plain arrays indexed by row, not once per
  // comparison: a column of 100,000 rows sorts in a few tens of milliseconds.
  const texts: string[] = new Array(rows.length)
  const nums = new Float64Array(rows.length)
  const numeric = new Uint8Array(rows.length)
  for (const i of order) {
    const text = (rows[i]?.[sort.column] ?? '').trim()
    texts[i] = text
    const n = text === '' ? null : numericValue(text)
    if (n !== null) {
      nums[i] = n
      numeric[i] = 1
    }
  }
  const sign = sort.direction === 'asc' ? 1 : -1
  return [...order].sort((i, j) => {
    const c = numeric[i] && numeric[j] ? nums[i] - nums[j] : naturalCompare(texts[i], texts[j])
    return c * sign || i - j
  })
}

export function filterRowIndices(rows: readonly string[][], filter: string): number[] {
  const needle = filter.trim().toLowerCase()
  const out: number[] = []
  rows.forEach((row, i) => {
    if (!needle || row.some((c) => (c ?? '').toLowerCase().includes(needle))) out.push(i)
  })
  return out
}

export const pageCount = (rows: number, size: number | 'all') => (size === 'all' ? 1 : Math.max(1, Math.ceil(rows / size)))

export function markdownTable(headers: readonly string[], rows: readonly string[][]): string {
  if (headers.length === 0 && rows.length === 0) return '(empty table)'
  const width = Math.max(headers.length, ...rows.map((r) => r.length))
  const line = (cells: readonly (string | undefined)[]) =>
    `| ${Array.from({ length: width }, (_, i) => (cells[i] ?? '').replace(/\|/g, '\\|')).join(' | ')} |\n`
  return line(headers) + line(Array.from({ length: width }, () => '---')) + rows.map(line).join('')
}

const csvCell = (c: string | undefined) => {
  const s = c ?? ''
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s
}
export const csvText = (headers: readonly string[], rows: readonly string[][]) =>
  [headers, ...rows].map((r) => r.map(csvCell).join(',')).join('\n')

/** The stored sheet index when it names a sheet, else 0. */
export function storedSheetIndex(stored: string | null, sheetCount: number): number {
  if (stored === null || !/^\d+$/.test(stored.trim())) return 0
  const n = Number(stored)
  return n >= 0 && n < sheetCount ? n : 0
}

export const sheetIndexKey = (relativePath: string) => `zept_sheet_idx_${relativePath}`

// ---- Documents ------------------------------------------------------------

// The characters that the pattern \s matches.
const wideSpaces = new Set([0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff])
const isSpace = (code: number) =>
  code <= 32 ? code === 32 || (code >= 9 && code <= 13) : code >= 0xa0 && (wideSpaces.has(code) || (code >= 0x2000 && code <= 0x200a))

export function wordStats(content: string): { words: number; minutes: number } {
  // Counted in one pass without splitting: a document of megabytes makes no list of its words.
  let words = 0
  let inWord = false
  for (let i = 0; i < content.length; i++) {
    const space = isSpace(content.charCodeAt(i))
    if (!space && !inWord) words++
    inWord = !space
  }
  return { words, minutes: Math.max(1, Math.ceil(words / 200)) }
}

export function anchorId(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_ -]/gu, '')
    .replace(/[\s_-]+/g, '-')
    .replace(/^-+|-+$/g, '')
}

export interface TocEntry {
  level: number
  text: string
  id: string
}

export function tableOfContents(content: string): TocEntry[] {
  const out: TocEntry[] = []
  for (const raw of content.split('\n')) {
    const m = /^(#{1,3}) (.*)$/.exec(raw.trim())
    if (m) out.push({ level: m[1].length, text: m[2].trim(), id: anchorId(m[2]) })
  }
  return out
}

// ---- Printing -------------------------------------------------------------

export interface PrintOptions {
  pageSize: 'a4' | 'a5' | 'letter' | 'legal'
  orientation: 'portrait' | 'landscape'
  margins: { top: number; right: number; bottom: number; left: number }
  printBackgrounds: boolean
}

export const defaultPrintOptions = (): PrintOptions => ({
  pageSize: 'a4',
  orientation: 'portrait',
  margins: { top: 20, right: 20, bottom: 20, left: 20 },
  printBackgrounds: false,
})

const pageSizes: Record<PrintOptions['pageSize'], [number, number]> = {
  a4: [210, 297],
  a5: [148, 210],
  letter: [216, 279],
  legal: [216, 356],
}

type PrintOverrides = Partial<Omit<PrintOptions, 'margins'>> & { margins?: Partial<PrintOptions['margins']> }

export function mergePrintOptions(overrides: PrintOverrides | null | undefined): PrintOptions {
  const base = defaultPrintOptions()
  const o = overrides ?? {}
  return {
    pageSize: o.pageSize && o.pageSize in pageSizes ? o.pageSize : base.pageSize,
    orientation: o.orientation === 'landscape' ? 'landscape' : 'portrait',
    margins: { ...base.margins, ...(o.margins ?? {}) },
    printBackgrounds: o.printBackgrounds === true,
  }
}

export function pageRule(options: PrintOptions): string {
  let [w, h] = pageSizes[options.pageSize] ?? pageSizes.a4
  if (options.orientation === 'landscape') [w, h] = [h, w]
  const m = options.margins
  return `@page { size: ${w}mm ${h}mm; margin: ${m.top}mm ${m.right}mm ${m.bottom}mm ${m.left}mm; }`
}

export const PRINT_CONTENT_LIMIT = 400_000
export const PRINT_WAIT_MS = 8_000
export const PRINT_TRUNCATED_NOTE = '[Document truncated for print size limits]'

export function printableContent(content: string): string {
  return content.length > PRINT_CONTENT_LIMIT
    ? `${content.slice(0, PRINT_CONTENT_LIMIT)}\n\n${PRINT_TRUNCATED_NOTE}`
    : content
}
