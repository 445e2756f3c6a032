import type { ProjectDetail, ProjectFileRecord } from '../../api/records'
import { naturalCompare } from '../../lib/fileNames'
// The explorer's rules that need no component: the tree of a zone built from
// the flat file list, the rows of the open part of it, drop targets, and the
// workspace tabs kept across a file list change and a reload.

export type ZoneId = 'input' | 'workings' | 'output'
export const zoneIds: readonly ZoneId[] = ['input', 'workings', 'output']

export interface TreeNode {
  id: string
  name: string
  relativePath: string
  zone: string
  isDirectory: boolean
  sizeBytes: number
  mimeType?: string | null
  children: TreeNode[]
  file?: ProjectFileRecord
  depth: number
}

// The zone folder cut from the front of a path. The back end files a few more
// folders under each zone (sources/, export/, results/); those stay visible as
// folders so the user sees where the file really is.
const zoneFolderNames: Record<ZoneId, readonly string[]> = {
  input: ['input', 'inputs'],
  workings: ['workings', 'working', 'temp', 'tmp', 'work', 'drafts', 'draft'],
  output: ['output', 'outputs', 'deliverables', 'deliverable'],
}

function segmentsOf(relativePath: string, zone: ZoneId): string[] {
  // Only "/" separates: a back-slash is an ordinary character of a Linux file name.
  let text = relativePath
  while (text.startsWith('./') || text.startsWith('/')) text = text.startsWith('./') ? text.slice(2) : text.slice(1)
  const parts = text.split('/').filter((s) => s !== '' && s !== '.' && s !== '..')
  const names = zoneFolderNames[zone]
  const cut = parts.findIndex((s) => names.includes(s.toLowerCase()))
  const rest = cut >= 0 ? parts.slice(cut + 1) : parts
  if (rest.length > 0) return rest
  return [relativePath.split('/').filter(Boolean).pop() || 'file']
}

function sortLevel(nodes: TreeNode[]) {
  nodes.sort((a, b) => (a.isDirectory !== b.isDirectory ? (a.isDirectory ? -1 : 1) : naturalCompare(a.name, b.name)))
  for (const n of nodes) if (n.isDirectory) sortLevel(n.children)
}

/** The tree of one zone: folders keyed "zone/seg/seg", files under their innermost folder. */
export function buildZoneTree(files: readonly ProjectFileRecord[], zone: ZoneId): TreeNode[] {
  const roots: TreeNode[] = []
  const folders = new Map<string, TreeNode>()
  for (const file of files) {
    if (!file.relativePath) continue
    const segments = segmentsOf(file.relativePath, zone)
    let siblings = roots
    let key: string = zone
    for (let i = 0; i < segments.length - 1; i++) {
      key = `${key}/${segments[i]}`
      let folder = folders.get(key)
      if (!folder) {
        folder = {
          id: `dir:${key}`,
          name: segments[i],
          relativePath: key,
          zone,
          isDirectory: true,
          sizeBytes: 0,
          children: [],
          depth: i + 1,
        }
        folders.set(key, folder)
        siblings.push(folder)
      }
      siblings = folder.children
    }
    siblings.push({
      id: file.id,
      name: segments[segments.length - 1],
      relativePath: file.relativePath,
      zone,
      isDirectory: false,
      sizeBytes: file.sizeBytes ?? 0,
      mimeType: (file as { mimeType?: string | null }).mimeType ?? null,
      children: [],
      file,
      depth: segments.length,
    })
  }
  sortLevel(roots)
  return roots
}

export const zoneFiles = (detail: ProjectDetail, zone: ZoneId): ProjectFileRecord[] =>
  zone === 'input'
    ? (detail.inputFiles ?? [])
    : zone === 'output'
      ? (detail.outputFiles ?? [])
      : (detail.workingsFiles ?? detail.tempFiles ?? [])

export const allFiles = (detail: ProjectDetail | null | undefined): ProjectFileRecord[] =>
  detail ? zoneIds.flatMap((z) => zoneFiles(detail, z)) : []

/** The files whose relative path holds the filter (case ignored); all of them for a blank filter. */
export function filterFiles(files: readonly ProjectFileRecord[], filter: string): ProjectFileRecord[] {
  const needle = filter.trim().toLowerCase()
  return needle ? files.filter((f) => (f.relativePath ?? '').toLowerCase().includes(needle)) : [...files]
}

export interface TreeRow {
  node: TreeNode
  /** An open folder without children gets one "Empty" row below it. */
  emptyFolder?: boolean
}

/** The rows shown: closed folders contribute themselves only. */
export function visibleRows(nodes: readonly TreeNode[], open: ReadonlySet<string>, out: TreeRow[] = []): TreeRow[] {
  for (const node of nodes) {
    out.push({ node })
    if (node.isDirectory && open.has(node.relativePath)) {
      if (node.children.length === 0) out.push({ node, emptyFolder: true })
      else visibleRows(node.children, open, out)
    }
  }
  return out
}

export const rowIndent = (depth: number) => (depth - 1) * 12 + 6

/** A child path: the folder's path, one "/" and the name. */
export const childPath = (folder: string, name: string) => (folder.endsWith('/') ? folder + name : `${folder}/${name}`)

/**
 * Where a dragged node lands on a folder or a zone, or null when the move
 * would put it onto itself or into its own subtree.
 */
export function moveTarget(source: string, targetFolder: string, name: string): string | null {
  const target = childPath(targetFolder, name)
  if (target === source || target.startsWith(`${source}/`)) return null
  if (targetFolder === source || targetFolder.startsWith(`${source}/`)) return null
  return target
}

/** The import's folder inside the zone: the folder's path without the zone's name; none for the zone itself. */
export function importDirectory(targetFolder: string, zone: string): string | null {
  if (targetFolder === zone) return null
  return targetFolder.startsWith(`${zone}/`) ? targetFolder.slice(zone.length + 1) : targetFolder
}

export const DRAG_NODE_TYPE = 'zept-file-node'

export interface DraggedNode {
  type: typeof DRAG_NODE_TYPE
  relativePath: string
  isDirectory: boolean
  zone: string
  name: string
}

export function writeDragData(data: DataTransfer, node: TreeNode) {
  const payload: DraggedNode = {
    type: DRAG_NODE_TYPE,
    relativePath: node.relativePath,
    isDirectory: node.isDirectory,
    zone: node.zone,
    name: node.name,
  }
  data.setData('application/json', JSON.stringify(payload))
  data.setData('text/plain', `@${node.relativePath}`)
  data.effectAllowed = 'copyMove'
}

export function readDraggedNode(data: DataTransfer | null): DraggedNode | null {
  const text = data?.getData('application/json')
  if (!text) return null
  try {
    const parsed = JSON.parse(text) as DraggedNode
    return parsed?.type === DRAG_NODE_TYPE && typeof parsed.relativePath === 'string' ? parsed : null
  } catch {
    return null
  }
}

/**
 * Local paths of dropped files, from the drop's "text/uri-list" (file:// entries,
 * percent-decoded, comments skipped): the web view gives File objects none.
 */
export function localPathsOf(uriList: string): string[] {
  const paths: string[] = []
  for (const raw of uriList.split(/\r?\n/)) {
    const line = raw.trim()
    if (!line || line.startsWith('#') || !line.toLowerCase().startsWith('file://')) continue
    try {
      const url = new URL(line)
      if (url.host && url.host !== 'localhost') continue
      paths.push(decodeURIComponent(url.pathname))
    } catch {
      // not an address: skipped
    }
  }
  return paths
}

/** Text that may be stored as a file: UTF-8 without NUL bytes. */
export function utf8TextOf(bytes: Uint8Array): string | null {
  if (bytes.includes(0)) return null
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return null
  }
}

// ---- Workspace tabs -------------------------------------------------------

export const tabsKey = (projectId: string) => `zept_studio_tabs_${projectId}`
export const activeTabKey = (projectId: string) => `zept_studio_active_tab_${projectId}`
export const CHAT_TAB = 'chat'

export interface TabState {
  tabs: ProjectFileRecord[]
  selected: ProjectFileRecord | null
  /** "chat" or the id of an open file. */
  active: string
}

const matchFile = (files: readonly ProjectFileRecord[], old: ProjectFileRecord) =>
  files.find((f) => f.id === old.id) ?? files.find((f) => f.relativePath === old.relativePath) ?? null

/** The tabs after a new file list: matched by id, then by path; the rest dropped. */
export function remapTabs(state: TabState, files: readonly ProjectFileRecord[]): TabState {
  const tabs = state.tabs.map((t) => matchFile(files, t)).filter((f): f is ProjectFileRecord => f !== null)
  let selected = state.selected ? matchFile(files, state.selected) : null
  let active = state.active
  if (active !== CHAT_TAB) {
    const index = state.tabs.findIndex((t) => t.id === active)
    const mapped = index >= 0 ? matchFile(files, state.tabs[index]) : null
    if (mapped) active = mapped.id
    else if (tabs.length > 0) active = tabs[Math.min(Math.max(index, 0), tabs.length - 1)].id
    else active = CHAT_TAB
  }
  if (!selected) selected = tabs.find((t) => t.id === active) ?? tabs[0] ?? null
  if (active !== CHAT_TAB && selected && selected.id !== active) selected = tabs.find((t) => t.id === active) ?? selected
  return { tabs, selected, active }
}

/** Closing a tab: the one now at its place, or the last, or the chat becomes active. */
export function closeTab(state: TabState, id: string): TabState {
  const index = state.tabs.findIndex((t) => t.id === id)
  if (index < 0) return state
  const tabs = state.tabs.filter((t) => t.id !== id)
  if (state.active !== id) {
    const selected = state.selected?.id === id ? null : state.selected
    return { tabs, selected, active: state.active }
  }
  const next = tabs[index] ?? tabs[tabs.length - 1] ?? null
  return { tabs, selected: next, active: next ? next.id : CHAT_TAB }
}

export function openTab(state: TabState, file: ProjectFileRecord): TabState {
  const tabs = state.tabs.some((t) => t.id === file.id) ? state.tabs : [...state.tabs, file]
  return { tabs, selected: file, active: file.id }
}

export function storedTabs(state: TabState): { tabs: string; active: string } {
  const activeFile = state.tabs.find((t) => t.id === state.active)
  return {
    tabs: JSON.stringify(state.tabs.map((t) => t.relativePath)),
    active: activeFile ? activeFile.relativePath : CHAT_TAB,
  }
}

/** The tabs of a reload, from the stored paths and active value. */
export function restoreTabs(files: readonly ProjectFileRecord[], tabsText: string | null, activeText: string | null): TabState {
  let paths: unknown = []
  try {
    paths = tabsText ? JSON.parse(tabsText) : []
  } catch {
    paths = []
  }
  const tabs: ProjectFileRecord[] = []
  if (Array.isArray(paths)) {
    for (const p of paths) {
      const f = typeof p === 'string' ? files.find((x) => x.relativePath === p) : undefined
      if (f && !tabs.includes(f)) tabs.push(f)
    }
  }
  if (activeText && activeText !== CHAT_TAB) {
    const f = files.find((x) => x.relativePath === activeText) ?? files.find((x) => x.id === activeText)
    if (f) return { tabs: tabs.includes(f) ? tabs : [...tabs, f], selected: f, active: f.id }
  }
  return { tabs, selected: null, active: CHAT_TAB }
}

/** A file whose path equals the given one or ends with it. */
export function findFileByPath(files: readonly ProjectFileRecord[], path: string): ProjectFileRecord | null {
  const wanted = path.trim().replace(/^\.?\//, '')
  if (!wanted) return null
  return files.find((f) => f.relativePath === wanted) ?? files.find((f) => f.relativePath.endsWith(wanted)) ?? null
}
