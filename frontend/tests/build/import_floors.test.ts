// The front end's floors, read from its import lines: the command wrappers (api/) and the pure
// rules (lib/) stand on the bridge and the records alone, and no module reaches itself again
// through its imports. Type imports count: a circle of types is still a knot to read.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

const src = resolve(__dirname, '..', '..', 'src')

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sourceFiles(path)
    return /\.(ts|vue)$/.test(name) && !name.endsWith('.d.ts') ? [path] : []
  })
}

// Static imports and re-exports (`import … from`, `export … from`, a bare `import '…'`) and
// dynamic ones (`import('…')`).
const importPattern = /(?:^|\n)\s*(?:import|export)\s[\w\s{},*$]*?from\s*['"]([^'"]+)['"]|(?:^|\n)\s*import\s*['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g

function importsOf(text: string): string[] {
  return [...text.matchAll(importPattern)].map((m) => m[1] ?? m[2] ?? m[3])
}

/** The file a relative import names, as a path under src/; a package or an asset gives none. */
function resolveImport(from: string, importPath: string, known: ReadonlySet<string>): string | null {
  if (!importPath.startsWith('.')) return null
  const base = relative(src, resolve(dirname(join(src, from)), importPath))
  return [base, `${base}.ts`, `${base}.vue`, `${base}/index.ts`].find((c) => known.has(c)) ?? null
}

type Graph = ReadonlyMap<string, readonly string[]>

function importGraph(): Graph {
  const files = sourceFiles(src).map((f) => relative(src, f))
  const known = new Set(files)
  return new Map(
    files.map((f) => {
      const targets = importsOf(readFileSync(join(src, f), 'utf8'))
        .map((importPath) => resolveImport(f, importPath, known))
        .filter((t): t is string => t !== null && t !== f)
      return [f, [...new Set(targets)]]
    }),
  )
}

/** Every circle of the graph, each once, as the modules along it with the first at the end again. */
function circles(graph: Graph): string[][] {
  const found: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const path: string[] = []
  const visit = (node: string) => {
    state.set(node, 'open')
    path.push(node)
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') found.push([...path.slice(path.indexOf(next)), next])
      else if (!state.has(next)) visit(next)
    }
    path.pop()
    state.set(node, 'done')
  }
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node)
  return found
}

/** What a module of api/ or lib/ may import: the bridge, the records, and for lib/ lib/ itself. */
function allowed(from: string, to: string): boolean {
  if (to.startsWith('bridge/') || to === 'api/records.ts') return true
  return from.startsWith('lib/') && to.startsWith('lib/')
}

/** The imports of api/ and lib/ that reach a component, a composable, a store or another floor. */
function upwardImports(graph: Graph): string[] {
  return [...graph].flatMap(([from, targets]) =>
    from.startsWith('api/') || from.startsWith('lib/')
      ? targets.filter((to) => !allowed(from, to)).map((to) => `${from} -> ${to}`)
      : [],
  )
}

/** The component folders as a graph: one folder imports another when any of its modules does. */
function folderGraph(graph: Graph): Graph {
  const folderOf = (file: string) => /^components\/([^/]+)\//.exec(file)?.[1]
  const folders = new Map<string, Set<string>>()
  for (const [from, targets] of graph) {
    const source = folderOf(from)
    if (!source) continue
    const reached = folders.get(source) ?? new Set<string>()
    for (const to of targets) {
      const target = folderOf(to)
      if (target && target !== source) reached.add(target)
    }
    folders.set(source, reached)
  }
  return new Map([...folders].map(([folder, reached]) => [folder, [...reached].sort()]))
}

describe('the import floors of the front end', () => {
  const graph = importGraph()

  it('reads the imports of every module', () => {
    expect(graph.get('api/commands.ts')).toContain('bridge/index.ts')
    expect(graph.get('components/studio/ProjectStudio.vue')).toContain('api/commands.ts')
    // A view loaded on first use counts as imported.
    expect(graph.get('router/index.ts')).toContain('views/ProjectsView.vue')
  })

  it('keeps api/ and lib/ on the bridge, the records and lib/', () => {
    expect(upwardImports(graph)).toEqual([])
  })

  it('has no circle of imports', () => {
    expect(circles(graph).map((c) => c.join(' -> '))).toEqual([])
  })

  // A folder of components is one view or one part shared by views: two folders that import each
  // other are one knot, and a module they share belongs below both (lib/ or a shared folder).
  it('has no circle between the folders of components', () => {
    const folders = folderGraph(graph)
    expect(folders.get('studio')).toContain('agent')
    expect(circles(folders).map((c) => c.join(' -> '))).toEqual([])
  })

  it.each([
    ['a chain', { 'a.ts': ['b.ts'], 'b.ts': ['c.ts'], 'c.ts': [] }, []],
    ['two modules', { 'a.ts': ['b.ts'], 'b.ts': ['a.ts'] }, [['a.ts', 'b.ts', 'a.ts']]],
    [
      'three modules behind a fourth',
      { 'v.ts': ['a.ts'], 'a.ts': ['b.ts'], 'b.ts': ['c.ts'], 'c.ts': ['a.ts'] },
      [['a.ts', 'b.ts', 'c.ts', 'a.ts']],
    ],
    ['a diamond', { 'a.ts': ['b.ts', 'c.ts'], 'b.ts': ['d.ts'], 'c.ts': ['d.ts'], 'd.ts': [] }, []],
  ])('finds the circles of %s', (_name, edges, expected) => {
    expect(circles(new Map(Object.entries(edges)))).toEqual(expected)
  })

  it.each([
    ['api/commands.ts', 'composables/useUpdater.ts', false],
    ['api/commands.ts', 'api/records.ts', true],
    ['api/commands.ts', 'bridge/index.ts', true],
    ['api/commands.ts', 'api/tools.ts', false],
    ['lib/agent/meter.ts', 'api/records.ts', true],
    ['lib/agent/meter.ts', 'lib/agent/types.ts', true],
    ['lib/agent/meter.ts', 'components/agent/ContextMeter.vue', false],
    ['lib/agent/meter.ts', 'stores/ui.ts', false],
    ['components/agent/ContextMeter.vue', 'stores/ui.ts', true],
  ])('judges %s -> %s allowed: %s', (from, to, ok) => {
    expect(upwardImports(new Map([[from, [to]]]))).toEqual(ok ? [] : [`${from} -> ${to}`])
  })
})
