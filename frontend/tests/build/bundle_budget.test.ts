// Size budgets of the built front end, measured on dist/ after `npm run build`: what the first
// paint loads, and what opening the projects view, the studio and the first answer add.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'

const dist = join(__dirname, '..', '..', 'dist')
const built = existsSync(join(dist, 'index.html'))
const kb = 1024

const gzipSize = (asset: string) => gzipSync(readFileSync(join(dist, asset)), { level: 9 }).length
const sum = (assets: string[]) => assets.reduce((total, a) => total + gzipSize(a), 0)

/** The files a chunk loads with one of its lazy imports: the module and what it preloads. */
function lazyImport(chunk: string, name: string): string[] {
  const code = readFileSync(join(dist, chunk), 'utf8')
  const table = /m\.f=(\[[^\]]*\])/.exec(code)
  const call = new RegExp(`import\\([\`'"]\\./(${name}-[\\w-]+\\.js)[\`'"]\\)[^;]*?__vite__mapDeps\\(\\[([\\d,]*)\\]\\)`).exec(code)
  if (!table || !call) throw new Error(`${chunk} has no lazy import of ${name}`)
  const files: string[] = JSON.parse(table[1])
  const deps = call[2] ? call[2].split(',').map((i) => files[Number(i)]) : []
  return [...new Set([`assets/${call[1]}`, ...deps])]
}

const indexHtml = () => readFileSync(join(dist, 'index.html'), 'utf8')

/** The entry script and the style sheets the page applies before its first paint. */
function entryAssets(): string[] {
  const html = indexHtml()
  const script = /<script type="module"[^>]*\ssrc="\/([^"]+)"/.exec(html)?.[1] ?? ''
  return [script, ...[...html.matchAll(/<link rel="stylesheet"[^>]*\shref="\/([^"]+)"/g)].map((m) => m[1])]
}

describe('gzip budgets of the build', () => {
  // Without a build there is nothing to measure: say so rather than pass on nothing.
  it('measures a built front end', () => {
    expect(built, 'dist/ is missing: run `npm run build` before the budgets').toBe(true)
  })

  it('keeps the first paint (entry script and style sheet, the larger language table) within 120 KB', () => {
    const first = entryAssets()
    expect(first.some((a) => a.endsWith('.js')) && first.some((a) => a.endsWith('.css'))).toBe(true)
    // The page waits for the table of its language before it draws: that is first paint too.
    const tables = readdirSync(join(dist, 'assets')).filter((a) => /^(en|vi)-[\w-]+\.js$/.test(a))
    expect(tables).toHaveLength(2)
    const table = tables.map((a) => `assets/${a}`).sort((a, b) => gzipSize(b) - gzipSize(a))[0]
    first.push(table)
    // 89.7 KB before the views existed; the views themselves added about 2 KB, the global
    // dialogs' listeners and start-up check about 9 KB more. 88.9 KB once the projects view came
    // into the entry and its creation wizard went to a module of its own.
    expect(sum(first)).toBeLessThanOrEqual(120 * kb)
  })

  it("applies no more of Bootstrap before the first paint than the first view uses: 64 KB of styles at most", () => {
    const styles = entryAssets().filter((a) => a.endsWith('.css'))
    expect(styles.some((a) => a.includes('bootstrap-first'))).toBe(true)
    // 248 KB when the whole of Bootstrap came first; 48 KB once the first view's part was parted out.
    expect(styles.reduce((total, a) => total + readFileSync(join(dist, a)).length, 0)).toBeLessThanOrEqual(64 * kb)
    // The rest is fetched at once but applied later, by the page.
    expect(indexHtml()).toMatch(/<link rel="preload" as="style"[^>]*id="zept-later-styles" href="\/assets\/bootstrap-later-[\w-]+\.css">/)
  })

  it('writes every script of the build in ASCII, which the engine reads without a decoded copy', () => {
    const scripts = readdirSync(join(dist, 'assets')).filter((a) => a.endsWith('.js'))
    expect(scripts.length).toBeGreaterThan(10)
    for (const script of scripts) {
      expect(/[^\x00-\x7f]/.test(readFileSync(join(dist, 'assets', script), 'latin1')), script).toBe(false)
    }
  })

  it('carries the projects view in the entry, preloads nothing, and loads the creation wizard on its own in at most 8 KB', () => {
    const entry = entryAssets().find((a) => a.endsWith('.js'))!
    expect(readFileSync(join(dist, entry), 'utf8')).toContain('zept-project-card')
    expect(indexHtml()).not.toMatch(/modulepreload/)
    const wizard = lazyImport(entry, 'ProjectCreateModal')
    expect(readFileSync(join(dist, wizard[0]), 'utf8')).toContain('create_project_modal_title')
    expect(sum(wizard)).toBeLessThanOrEqual(8 * kb)
  })

  it('loads the studio frame with its chat, header and dialogs in at most 44 KB', () => {
    const entry = entryAssets().find((a) => a.endsWith('.js'))!
    // 40 KB until the messages gained their authors and agent icons, the composer its model
    // checks and the toolbars their icon buttons (41.6 KB then).
    expect(sum(lazyImport(entry, 'ProjectStudioView'))).toBeLessThanOrEqual(44 * kb)
  })

  it('keeps the Markdown renderer a chunk of its own of at most 6 KB', () => {
    const entry = entryAssets().find((a) => a.endsWith('.js'))!
    const studioFiles = lazyImport(entry, 'ProjectStudioView')
    // What the first answer adds to a page that shows the studio.
    const loaded = new Set([...entryAssets(), ...studioFiles])
    const markdown = lazyImport(studioFiles[0], 'MarkdownMessage').filter((a) => !loaded.has(a))
    expect(markdown.every((a) => a.includes('MarkdownMessage'))).toBe(true)
    expect(sum(markdown)).toBeLessThanOrEqual(6 * kb)
    // Nothing else carries the renderer: the first page and the projects view never load it.
    const others = readdirSync(join(dist, 'assets')).filter((a) => a.endsWith('.js') && !a.startsWith('MarkdownMessage'))
    for (const other of others) {
      expect(readFileSync(join(dist, 'assets', other), 'utf8').includes('chat-heading-1'), other).toBe(false)
    }
  })
})
