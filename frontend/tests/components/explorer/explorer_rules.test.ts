// The explorer's trees, drop targets, dropped-file rules and the workspace tabs across a new file
// list and a reload.
import { describe, expect, it } from 'vitest'
import {
  buildZoneTree,
  closeTab,
  filterFiles,
  findFileByPath,
  importDirectory,
  localPathsOf,
  moveTarget,
  openTab,
  remapTabs,
  restoreTabs,
  rowIndent,
  storedTabs,
  utf8TextOf,
  visibleRows,
  type TreeNode,
  type ZoneId,
} from '../../../src/components/explorer/tree'
import { naturalCompare } from '../../../src/lib/fileNames'
import type { ProjectFileRecord } from '../../../src/api/records'

const file = (relativePath: string, zone = relativePath.split('/')[0], id = `id:${relativePath}`): ProjectFileRecord => ({
  id,
  relativePath,
  zone,
  sizeBytes: 10,
})

/** The tree as indented lines: "name" for files, "name/ [key]" for folders. */
function outline(nodes: TreeNode[], indent = ''): string[] {
  return nodes.flatMap((n) =>
    n.isDirectory ? [`${indent}${n.name}/ [${n.relativePath}]`, ...outline(n.children, indent + '  ')] : [`${indent}${n.name}`],
  )
}

describe('zone trees', () => {
  it.each<[string, ZoneId, string[], string[]]>([
    ['nested folders keyed by the zone', 'input', ['input/Reports/Q3/sales.xlsx'], ['Reports/ [input/Reports]', '  Q3/ [input/Reports/Q3]', '    sales.xlsx']],
    ['a second input folder name', 'input', ['sources/a.csv'], ['sources/ [input/sources]', '  a.csv']],
    ['"source" stays a folder', 'input', ['source/b.csv'], ['source/ [input/source]', '  b.csv']],
    ['a root file under workings', 'workings', ['notes.md'], ['notes.md']],
    ['the legacy folder', 'workings', ['temp/draft.md'], ['draft.md']],
    [
      'output folders of the back end',
      'output',
      ['results/r.pdf', 'export/e.pdf', 'deliverables/d.pdf', 'outputs/o.pdf'],
      ['export/ [output/export]', '  e.pdf', 'results/ [output/results]', '  r.pdf', 'd.pdf', 'o.pdf'],
    ],
    ['only the zone folder: its raw last segment', 'output', ['output'], ['output']],
    ['the first zone name cuts', 'input', ['input/x/input/y.csv'], ['x/ [input/x]', '  input/ [input/x/input]', '    y.csv']],
    ['a back-slash is part of a name', 'input', ['input/a\\b.csv'], ['a\\b.csv']],
    ['"." and empty segments dropped', 'input', ['./input//./c.csv'], ['c.csv']],
    [
      'folders first, natural order ignoring case',
      'input',
      ['input/file10.csv', 'input/File2.csv', 'input/b/x.csv', 'input/A/y.csv', 'input/file1.csv'],
      ['A/ [input/A]', '  y.csv', 'b/ [input/b]', '  x.csv', 'file1.csv', 'File2.csv', 'file10.csv'],
    ],
  ])('%s', (_, zone, paths, expected) => {
    expect(outline(buildZoneTree(paths.map((p) => file(p, zone)), zone))).toEqual(expected)
  })

  it('gives folders and files their ids, depths and the file record', () => {
    const [reports] = buildZoneTree([file('input/Reports/Q3/sales.xlsx')], 'input')
    expect(reports).toMatchObject({ id: 'dir:input/Reports', depth: 1, isDirectory: true, sizeBytes: 0 })
    const sales = reports.children[0].children[0]
    expect(sales).toMatchObject({ id: 'id:input/Reports/Q3/sales.xlsx', depth: 3, relativePath: 'input/Reports/Q3/sales.xlsx' })
    expect(sales.file?.id).toBe(sales.id)
    expect(rowIndent(sales.depth)).toBe(30)
    expect(rowIndent(1)).toBe(6)
  })

  it('shows closed folders without their children and an open empty folder as one "Empty" row', () => {
    const tree = buildZoneTree([file('input/a/b/c.csv'), file('input/z.csv')], 'input')
    const names = (open: string[]) => visibleRows(tree, new Set(open)).map((r) => (r.emptyFolder ? 'Empty' : r.node.name))
    expect(names([])).toEqual(['a', 'z.csv'])
    expect(names(['input/a'])).toEqual(['a', 'b', 'z.csv'])
    expect(names(['input/a', 'input/a/b'])).toEqual(['a', 'b', 'c.csv', 'z.csv'])
    const empty = { ...tree[0], children: [] }
    expect(visibleRows([empty], new Set(['input/a'])).map((r) => !!r.emptyFolder)).toEqual([false, true])
  })

  it('filters by the trimmed path, case ignored', () => {
    const files = [file('input/Sales.csv'), file('input/costs.csv')]
    expect(filterFiles(files, '  SALES ').map((f) => f.relativePath)).toEqual(['input/Sales.csv'])
    expect(filterFiles(files, '   ')).toHaveLength(2)
  })

  it('orders numbers inside names as numbers', () => {
    expect(['v10', 'V2', 'v1'].sort(naturalCompare)).toEqual(['v1', 'V2', 'v10'])
  })
})

describe('drop targets', () => {
  it.each<[string, string, string, string | null]>([
    ['input/a', 'input/a/b', 'a', null],
    ['input/a', 'input/a', 'a', null],
    ['input/a', 'input', 'a', null],
    ['input/a/x.csv', 'output', 'x.csv', 'output/x.csv'],
    ['input/x.csv', 'workings/drafts/', 'x.csv', 'workings/drafts/x.csv'],
    ['input/ab', 'input/a', 'ab', 'input/a/ab'],
  ])('%s onto %s', (source, folder, name, expected) => {
    expect(moveTarget(source, folder, name)).toBe(expected)
  })

  it('imports into the folder inside the zone, none for the zone itself', () => {
    expect(importDirectory('input/2024', 'input')).toBe('2024')
    expect(importDirectory('input/2024/q3', 'input')).toBe('2024/q3')
    expect(importDirectory('input', 'input')).toBeNull()
  })

  it('reads local paths from file:// entries only', () => {
    const list = '# comment\r\nfile:///home/u/My%20Files/a.csv\r\nhttps://example.invalid/x\r\nfile://localhost/tmp/b.txt\nfile://other/c'
    expect(localPathsOf(list)).toEqual(['/home/u/My Files/a.csv', '/tmp/b.txt'])
  })

  it('keeps UTF-8 text and refuses bytes that would be stored damaged', () => {
    expect(utf8TextOf(new TextEncoder().encode('Grüße'))).toBe('Grüße')
    expect(utf8TextOf(new Uint8Array([0x47, 0x72, 0xfc, 0x65]))).toBeNull()
    expect(utf8TextOf(new Uint8Array([0x41, 0x00, 0x42]))).toBeNull()
  })
})

describe('workspace tabs', () => {
  const a = file('input/a.csv')
  const b = file('input/b.csv')
  const c = file('output/c.pdf')

  it('opens a file once and makes it active', () => {
    let s = openTab({ tabs: [], selected: null, active: 'chat' }, a)
    s = openTab(openTab(s, b), a)
    expect(s.tabs.map((t) => t.id)).toEqual([a.id, b.id])
    expect(s.active).toBe(a.id)
  })

  it.each<[string, string, string]>([
    ['the middle active tab: the next one', 'id:input/b.csv', 'id:output/c.pdf'],
    ['the last active tab: the one before', 'id:output/c.pdf', 'id:input/b.csv'],
  ])('closing %s', (_, closing, next) => {
    const s = closeTab({ tabs: [a, b, c], selected: b, active: closing }, closing)
    expect(s.active).toBe(next)
    expect(s.selected?.id).toBe(next)
  })

  it('closing the only tab shows the chat; closing an inactive tab keeps the active one', () => {
    expect(closeTab({ tabs: [a], selected: a, active: a.id }, a.id)).toMatchObject({ tabs: [], selected: null, active: 'chat' })
    expect(closeTab({ tabs: [a, b], selected: a, active: a.id }, b.id).active).toBe(a.id)
  })

  it('maps tabs by id, then by path, and drops a deleted file with its neighbour active', () => {
    const renewed = { ...b, id: 'new-id', sizeBytes: 99 }
    const s = remapTabs({ tabs: [a, b, c], selected: a, active: a.id }, [renewed, c])
    expect(s.tabs.map((t) => t.id)).toEqual(['new-id', c.id])
    expect(s.active).toBe('new-id')
    expect(s.selected?.sizeBytes).toBe(99)
    expect(remapTabs({ tabs: [a], selected: a, active: a.id }, [])).toMatchObject({ tabs: [], selected: null, active: 'chat' })
    expect(remapTabs({ tabs: [a], selected: null, active: 'chat' }, [a]).active).toBe('chat')
  })

  it('stores relative paths and restores them against the file list', () => {
    const stored = storedTabs({ tabs: [a, c], selected: c, active: c.id })
    expect(stored).toEqual({ tabs: '["input/a.csv","output/c.pdf"]', active: 'output/c.pdf' })
    const fresh = [{ ...a, id: 'n1' }, { ...c, id: 'n2' }]
    const restored = restoreTabs(fresh, stored.tabs, stored.active)
    expect(restored.tabs.map((t) => t.id)).toEqual(['n1', 'n2'])
    expect(restored.active).toBe('n2')
    expect(restoreTabs(fresh, '["gone.csv"]', 'gone.csv')).toMatchObject({ tabs: [], active: 'chat', selected: null })
    expect(restoreTabs(fresh, 'not json', 'chat')).toMatchObject({ tabs: [], active: 'chat' })
    expect(restoreTabs(fresh, '[]', 'n1').tabs.map((t) => t.id)).toEqual(['n1'])
  })

  it('finds a file by its path or a path it ends with', () => {
    const files = [a, file('workings/plans/q3_plan.md')]
    expect(findFileByPath(files, 'input/a.csv')).toBe(a)
    expect(findFileByPath(files, 'plans/q3_plan.md')?.relativePath).toBe('workings/plans/q3_plan.md')
    expect(findFileByPath(files, 'missing.md')).toBeNull()
  })
})
