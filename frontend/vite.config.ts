/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import postcss, { type AtRule } from 'postcss'
import { defineConfig, type Plugin, type Rollup } from 'vite'
import vue from '@vitejs/plugin-vue'

// The projects view, the first, is part of the entry, and nothing is preloaded: the window's
// cache keeps no file that the page does not hold, so that a preloaded file was read a second
// time when the page asked for it. The global dialogs, which the frame loads once the first view
// is painted, count with the entry when the build parts Bootstrap's sheet below, so that they
// never show without their styles.
const firstViews = ['src/components/dialogs/GlobalDialogs.vue']

/** The chunks of the global dialogs, with those they import, besides the entry's. */
function firstChunks(bundle: Rollup.OutputBundle): Rollup.OutputChunk[] {
  const chunks = Object.values(bundle).filter((c) => c.type === 'chunk')
  const byName = new Map(chunks.map((c) => [c.fileName, c]))
  const found = new Map<string, Rollup.OutputChunk>()
  const visit = (fileName: string) => {
    const chunk = byName.get(fileName)
    if (!chunk || chunk.isEntry || found.has(fileName)) return
    found.set(fileName, chunk)
    chunk.imports.forEach(visit)
  }
  for (const c of chunks) if (c.facadeModuleId && firstViews.some((v) => c.facadeModuleId!.endsWith(v))) visit(c.fileName)
  return [...found.values()]
}

// Bootstrap's style sheet is most of the page's styles, and the first view uses a small part of
// it. The build splits it in two: the rules whose classes all occur in the first view's scripts
// (and those that name no class) form the first sheet, linked in index.html before the page's
// own styles; the others form the second, which index.html preloads as "zept-later-styles" and
// the projects view applies once its first list is painted (router/laterStyles.ts). The second
// is linked right after the first, so every rule keeps its place in the cascade. The second holds
// only the rules that some element of the page can match: nine in ten of Bootstrap's rules name a
// class that no script of the page names, and the engine keeps every rule it reads in every view
// (2 MB of the window's memory).
// The page's dev server and the unit tests load the whole sheet as it is.
const bootstrapSheet = 'bootstrap/dist/css/bootstrap.min.css'

/** The classes of a selector that an element must carry for it to match. */
export function requiredClasses(selector: string): string[] | null {
  // A list inside :is(), :where() or :has() may match by any one of its members: such a rule is
  // kept in the first sheet.
  if (/:(is|where|has)\(/.test(selector)) return null
  const plain = selector.replace(/:not\([^()]*\)/g, '').replace(/\[[^\]]*\]/g, '')
  return [...plain.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1])
}

/**
 * Whether a class can be on an element of the page, given the words of its scripts: a script
 * names it, or names its start and adds the rest (`btn-${tone}`, 'alert-' + kind).
 */
export function namedBy(words: ReadonlySet<string>): (name: string) => boolean {
  const starts = [...words].filter((w) => w.length > 1 && w.endsWith('-'))
  return (name) => words.has(name) || starts.some((start) => name.startsWith(start))
}

/** The sheet's rules split by `first` on each selector, in their order, as two sheets. */
export function splitSheet(css: string, first: (selector: string) => boolean): [string, string] {
  const part = (keep: boolean) => {
    const root = postcss.parse(css)
    root.walkRules((rule) => {
      // Keyframes are few and small: the first sheet has them all.
      if (rule.parent?.type === 'atrule' && /keyframes$/.test((rule.parent as AtRule).name)) return
      const selectors = rule.selectors.filter((s) => first(s) === keep)
      if (selectors.length) rule.selectors = selectors
      else rule.remove()
    })
    if (!keep) root.walkAtRules(/keyframes$/, (at) => void at.remove())
    // Media and support blocks left without a rule go too.
    for (let emptied = true; emptied; ) {
      emptied = false
      root.walkAtRules((at) => {
        if (at.nodes && at.nodes.length === 0) {
          at.remove()
          emptied = true
        }
      })
    }
    return root.toString()
  }
  return [part(true), part(false)]
}

function splitBootstrap(): Plugin {
  let laterFile = ''
  let firstFile = ''
  return {
    name: 'zept-split-bootstrap',
    apply: 'build',
    load(id) {
      // The build links the two halves itself: the entry's own sheet carries none of it.
      if (id.endsWith(bootstrapSheet)) return ''
    },
    generateBundle: {
      // Before index.html is written, which links the files made here.
      order: 'pre',
      handler(_options, bundle) {
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk') as Rollup.OutputChunk[]
        const wordsOf = (some: Rollup.OutputChunk[]) => new Set(some.flatMap((c) => c.code.match(/[\w-]+/g) ?? []))
        const words = wordsOf([...chunks.filter((c) => c.isEntry), ...firstChunks(bundle)])
        const named = namedBy(wordsOf(chunks))
        const css = readFileSync(createRequire(import.meta.url).resolve(bootstrapSheet), 'utf8')
        const [first, rest] = splitSheet(css, (selector) => requiredClasses(selector)?.every((c) => words.has(c)) ?? true)
        const [later] = splitSheet(rest, (selector) => requiredClasses(selector)?.every(named) ?? true)
        firstFile = this.getFileName(this.emitFile({ type: 'asset', name: 'bootstrap-first.css', source: first }))
        laterFile = this.getFileName(this.emitFile({ type: 'asset', name: 'bootstrap-later.css', source: later }))
      },
    },
    transformIndexHtml: {
      order: 'post',
      // Before the entry's script and its own sheet, whose rules come after Bootstrap's.
      handler: (html) =>
        html.replace(
          /<script type="module"/,
          `<link rel="stylesheet" crossorigin href="/${firstFile}">\n    ` +
            `<link rel="preload" as="style" crossorigin id="zept-later-styles" href="/${laterFile}">\n    $&`,
        ),
    },
  }
}

// The same build is served from the window's custom scheme and from the
// loopback test server, both of which answer index.html for route paths, so
// asset paths are root-absolute and the router uses plain history paths.
export default defineConfig({
  base: '/',
  plugins: [vue(), splitBootstrap()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Keep every script a file of its own: the content security policy of
    // the window allows no inline script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The scripts are written in ASCII, their other characters (the Vietnamese texts) as escapes.
    // The engine reads a script of ASCII bytes in place; one with a single other character it
    // decodes into a second copy, two bytes a character, kept beside the bytes for as long as the
    // page lives (0.7 MB for the first view's scripts).
    rolldownOptions: { output: { charset: 'ascii' } },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    setupFiles: ['tests/support/languages.ts'],
    // The suite's one set of time limits. A busy machine (a parallel build beside the tests)
    // can take many seconds to transform and load a lazy view the first time; the limits are
    // for a test that hangs, not for a slow one.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
})
