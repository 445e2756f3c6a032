// The preview's kinds and limit, sizes, plan files, the spreadsheet's number-like cells, sorting
// and both copies, the Markdown statistics and anchors, and the print page rule.
import { describe, expect, it } from 'vitest'
import {
  anchorId,
  compareCells,
  csvText,
  formatNumberCell,
  formatSize,
  isNumberLike,
  isOversize,
  isPlanFile,
  markdownTable,
  mergePrintOptions,
  nextSort,
  pageCount,
  pageRule,
  previewKind,
  printableContent,
  sheetBadge,
  sortedRowIndices,
  storedSheetIndex,
  tableOfContents,
  wordStats,
} from '../../../src/components/preview/previewRules'

describe('kinds and limits', () => {
  it.each([
    ['output/REPORT.PDF', 'pdf'],
    ['a/notes.md', 'text'],
    ['a.Markdown', 'text'],
    ['a.txt', 'text'],
    ['page.HTM', 'html'],
    ['book.xlsm', 'sheet'],
    ['book.xlsb', 'sheet'],
    ['book.ods', 'sheet'],
    ['a.tsv', 'sheet'],
    ['memo.doc', 'word'],
    ['deck.pptx', 'slides'],
    ['photo.png', null],
    ['notes', null],
    ['dir.d/notes', null],
  ])('%s is %s', (path, kind) => expect(previewKind(path)).toBe(kind))

  it('previews exactly 20 MiB and not one byte more', () => {
    expect(isOversize(20_971_520)).toBe(false)
    expect(isOversize(20_971_521)).toBe(true)
  })

  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [2048, '2 KB'],
    [1572864, '1.5 MB'],
    [20_971_521, '20 MB'],
    [3 * 1024 ** 3, '3 GB'],
  ])('%d bytes read %s', (n, text) => expect(formatSize(n)).toBe(text))

  it.each([
    ['workings/plans/a.md', true],
    ['workings/plan-q3.md', true],
    ['workings/plan.md', true],
    ['input/q3_plan.md', true],
    ['WORKINGS/PLANS/X.MD', true],
    ['workings/notes.md', false],
    ['output/planning.md', false],
  ])('%s is a plan file: %s', (p, yes) => expect(isPlanFile(p)).toBe(yes))

  it('badges workbooks by their format', () => {
    expect(sheetBadge('xlsm').text).toBe('EXCEL')
    expect(sheetBadge('ods')).toMatchObject({ text: 'ODS', color: '#107c41' })
    expect(sheetBadge('tsv').text).toBe('TSV')
    expect(sheetBadge('csv').text).toBe('CSV')
  })
})

describe('spreadsheet cells', () => {
  it.each([
    ['1200', 'Amount', true],
    ['0.5', 'Amount', true],
    ['0', 'Amount', true],
    ['-12.25', 'Amount', true],
    ['007', 'Amount', false],
    ['-', 'Amount', false],
    ['—', 'Amount', false],
    ['', 'Amount', false],
    ['1,200', 'Amount', false],
    ['12345', 'Invoice ID', false],
    ['20240131', 'Ngày', false],
    ['100', 'VAT', false],
    ['100', 'VAT Amount', true],
    ['100', 'tax_code', false],
    ['100', 'customer_id', false],
    ['100', 'date_paid', false],
    ['100', 'Total paid', true],
    ['100', 'Video', true],
  ])('%s under %s is number-like: %s', (cell, header, yes) => expect(isNumberLike(cell, header)).toBe(yes))

  it.each([
    ['1234567.891', '1,234,567.891'],
    ['-1200', '-1,200'],
    ['950', '950'],
    ['1000', '1,000'],
    ['-12', '-12'],
    ['123456', '123,456'],
    ['9'.repeat(200_000), '99' + ',999'.repeat(66_666)],
  ])('%s is shown as %s', (cell, text) => expect(formatNumberCell(cell)).toBe(text))

  it('sorts numbers with "," removed, mixed pairs as text, in three clicks', () => {
    const rows = [['1,200'], ['950'], ['abc'], ['10']]
    expect(compareCells('1,200', '950')).toBeGreaterThan(0)
    expect(compareCells('abc', '950')).toBeGreaterThan(0)
    const asc = nextSort(null, 0)
    expect(sortedRowIndices(rows, asc).map((i) => rows[i][0])).toEqual(['10', '950', '1,200', 'abc'])
    const desc = nextSort(asc, 0)
    expect(desc).toEqual({ column: 0, direction: 'desc' })
    expect(sortedRowIndices(rows, desc).map((i) => rows[i][0])).toEqual(['abc', '1,200', '950', '10'])
    expect(nextSort(desc, 0)).toBeNull()
    expect(sortedRowIndices(rows, null)).toEqual([0, 1, 2, 3])
    expect(nextSort(desc, 1)).toEqual({ column: 1, direction: 'asc' })
  })

  it('counts pages, at least one', () => {
    expect(pageCount(0, 50)).toBe(1)
    expect(pageCount(101, 50)).toBe(3)
    expect(pageCount(100_000, 'all')).toBe(1)
  })

  it('copies as Markdown with escaped pipes and missing cells empty', () => {
    expect(markdownTable(['a', 'b|c'], [['1'], ['x|y', '2']])).toBe('| a | b\\|c |\n| --- | --- |\n| 1 |  |\n| x\\|y | 2 |\n')
    expect(markdownTable([], [])).toBe('(empty table)')
  })

  it('copies as CSV that reads back to the same cells', () => {
    const rows = [['a,b', 'say "hi"', 'two\nlines'], ['plain', '', 'x']]
    const text = csvText(['h1', 'h2', 'h3'], rows)
    expect(text).toBe('h1,h2,h3\n"a,b","say ""hi""","two\nlines"\nplain,,x')
    expect(parseCsv(text)).toEqual([['h1', 'h2', 'h3'], ...rows])
  })

  it('takes a stored sheet index only when it names a sheet', () => {
    expect(storedSheetIndex('1', 3)).toBe(1)
    expect(storedSheetIndex('3', 3)).toBe(0)
    expect(storedSheetIndex('1.5', 3)).toBe(0)
    expect(storedSheetIndex(null, 3)).toBe(0)
  })
})

/** A reader of quoted CSV, to check that the copy reads back. */
function parseCsv(text: string): string[][] {
  const rows: string[][] = [[]]
  let cell = ''
  let quoted = false
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') (cell += '"'), i++
      else if (ch === '"') quoted = false
      else cell += ch
    } else if (ch === '"') quoted = true
    else if (ch === ',') rows[rows.length - 1].push(cell), (cell = '')
    else if (ch === '\n') rows[rows.length - 1].push(cell), (cell = ''), rows.push([])
    else cell += ch
  }
  rows[rows.length - 1].push(cell)
  return rows
}

describe('documents and printing', () => {
  it('counts words and reading minutes', () => {
    expect(wordStats('')).toEqual({ words: 0, minutes: 1 })
    expect(wordStats('  one two\nthree ')).toEqual({ words: 3, minutes: 1 })
    expect(wordStats('w '.repeat(401))).toEqual({ words: 401, minutes: 3 })
    // Every space of the pattern \s separates words, the wide ones too.
    expect(wordStats('a\u00a0b\u3000c\u2003d\te\u200bf').words).toBe(5)
  })

  it('lists headings of levels 1 to 3 with their anchors', () => {
    expect(tableOfContents('# Q3 Report!\ntext\n  ## Sales_and -- Costs \n#### deep\n### Tổng kết')).toEqual([
      { level: 1, text: 'Q3 Report!', id: 'q3-report' },
      { level: 2, text: 'Sales_and -- Costs', id: 'sales-and-costs' },
      { level: 3, text: 'Tổng kết', id: 'tổng-kết' },
    ])
    expect(anchorId('--A  b--')).toBe('a-b')
  })

  it.each([
    [{}, '@page { size: 210mm 297mm; margin: 20mm 20mm 20mm 20mm; }'],
    [{ orientation: 'landscape' }, '@page { size: 297mm 210mm; margin: 20mm 20mm 20mm 20mm; }'],
    [{ pageSize: 'letter', margins: { top: 10 } }, '@page { size: 216mm 279mm; margin: 10mm 20mm 20mm 20mm; }'],
    [{ pageSize: 'legal', orientation: 'landscape' }, '@page { size: 356mm 216mm; margin: 20mm 20mm 20mm 20mm; }'],
    [{ pageSize: 'a5' }, '@page { size: 148mm 210mm; margin: 20mm 20mm 20mm 20mm; }'],
  ])('page rule of %j', (overrides, rule) => {
    expect(pageRule(mergePrintOptions(overrides as never))).toBe(rule)
  })

  it('cuts print content at 400,000 characters with a note', () => {
    const long = 'x'.repeat(400_001)
    expect(printableContent(long)).toBe(`${'x'.repeat(400_000)}\n\n[Document truncated for print size limits]`)
    expect(printableContent('x'.repeat(400_000))).toHaveLength(400_000)
  })
})

describe('print window labels', () => {
  it('gives two windows opened in one millisecond labels of their own', async () => {
    const { printWindowLabel } = await import('../../../src/components/preview/printWindow')
    const first = printWindowLabel(1_765_000_000_000)
    const second = printWindowLabel(1_765_000_000_000)
    expect(first).toMatch(/^print-\d+$/)
    expect(second).not.toBe(first)
  })
})
