// Size budgets of the studio's files and previews, measured on dist/ after `npm run build`: the
// explorer, tabs and preview frame, each viewer's own chunk, and pdf.js loaded with the first PDF.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'

const dist = join(__dirname, '..', '..', 'dist')
const assets = join(dist, 'assets')
const built = existsSync(join(dist, 'index.html'))
const kb = 1024
const files = built ? readdirSync(assets) : []
const gzipSize = (asset: string) => gzipSync(readFileSync(join(assets, asset)), { level: 9 }).length
/** The chunk named `name` and its style sheet. */
const chunk = (name: string) => files.filter((f) => f.startsWith(`${name}-`) && /\.(js|css)$/.test(f))
const sizeOf = (names: string[]) => names.flatMap(chunk).reduce((t, f) => t + gzipSize(f), 0)

describe('gzip budgets of the files and previews', () => {
  // Without a build there is nothing to measure: say so rather than pass on nothing.
  it('measures a built front end', () => {
    expect(built, 'dist/ is missing: run `npm run build` before the budgets').toBe(true)
  })

  it('keeps the explorer, the tabs and the preview frame within 30 KB', () => {
    const frame = ['HarnessExplorer', 'StudioTabs', 'DeliverablePreview', 'workspaceTabs', 'tree', 'previewRules', 'icons', 'fileIcons']
    expect(chunk('HarnessExplorer').length).toBeGreaterThan(0)
    expect(sizeOf(frame)).toBeLessThanOrEqual(30 * kb)
  })

  it.each([
    ['MarkdownDocumentViewer', 8],
    ['SpreadsheetViewer', 10],
    ['WordDocumentViewer', 6],
    ['PresentationViewer', 6],
    ['PrintView', 6],
    ['HtmlDocumentViewer', 6],
  ])('keeps %s a chunk of its own within %d KB', (name, limit) => {
    expect(chunk(name).length).toBeGreaterThan(0)
    expect(sizeOf([name as string])).toBeLessThanOrEqual((limit as number) * kb)
  })

  it('loads pdf.js with the first PDF only, within 160 KB without its worker, the worker a file of ours', () => {
    const pdf = files.find((f) => f.startsWith('pdfPages-') && f.endsWith('.js'))!
    expect(gzipSize(pdf)).toBeLessThanOrEqual(160 * kb)
    expect(files.some((f) => f.startsWith('pdf.worker') && f.endsWith('.mjs'))).toBe(true)
    // Only the PDF viewer asks for it.
    const askers = files.filter((f) => f.endsWith('.js') && readFileSync(join(assets, f), 'utf8').includes(pdf))
    expect(askers.every((f) => f.startsWith('PdfDocumentViewer-') || f === pdf)).toBe(true)
    expect(askers.length).toBeGreaterThan(0)
  })
})
