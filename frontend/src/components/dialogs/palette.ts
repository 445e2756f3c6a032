import {
  mdiBrain,
  mdiChartLine,
  mdiCog,
  mdiFolderOutline,
  mdiForumOutline,
  mdiHistory,
  mdiPlus,
  mdiThemeLightDark,
  mdiToolbox,
  mdiViewDashboardOutline,
  mdiViewSplitVertical,
} from '@mdi/js'

export interface PaletteEntry {
  id: string
  title: string
  category: string
  icon: string
  hint?: string
  run: () => void
}

export interface PaletteContext {
  navigate: (path: string) => void
  theme: string
  setTheme: (theme: 'dark' | 'light') => void
  sidebarCollapsed: boolean
  toggleSidebar: () => void
  /** Opens the project wizard (on the projects page). */
  newProject: () => void
  /** How this platform writes a shortcut of the given key ("Ctrl+N"). */
  shortcut: (key: string) => string
  /** The page's text of a key of the language tables. */
  t: (key: string, params?: Record<string, unknown>) => string
}

/** A conversation outside any project (an import's), found by its title. */
export interface PaletteConversation {
  id: string
  title?: string | null
}

export interface PaletteProject {
  id: string
  name: string
  description?: string | null
  directoryPath?: string | null
}

/**
 * The fixed entries, then one per project. Their texts to search are made with them, as the
 * palette opens, so that the first keystroke does not wait for a thousand of them.
 */
export function paletteEntries(
  ctx: PaletteContext,
  projects: PaletteProject[],
  conversations: PaletteConversation[] = [],
): PaletteEntry[] {
  const { t } = ctx
  // An entry's title and hint are the keys "palette_<name>" and "palette_<name>_hint".
  const nav = (id: string, name: string, path: string, icon: string): PaletteEntry => ({
    id,
    title: t(`palette_${name}`),
    category: t('palette_navigation'),
    hint: t(`palette_${name}_hint`),
    icon,
    run: () => ctx.navigate(path),
  })
  const entries: PaletteEntry[] = [
    nav('nav-projects', 'projects', '/projects', mdiViewDashboardOutline),
    nav('nav-history', 'history', '/history', mdiHistory),
    nav('nav-tools', 'tools', '/tools', mdiToolbox),
    nav('nav-settings', 'settings', '/settings', mdiCog),
    nav('nav-memory', 'memory', '/memory', mdiBrain),
    nav('nav-activity', 'activity', '/activity', mdiChartLine),
    {
      id: 'action-toggle-theme',
      title: t(ctx.theme === 'dark' ? 'palette_theme_to_light' : 'palette_theme_to_dark'),
      category: t('palette_actions'),
      hint: t('palette_theme_hint'),
      icon: mdiThemeLightDark,
      run: () => ctx.setTheme(ctx.theme === 'dark' ? 'light' : 'dark'),
    },
    {
      id: 'action-toggle-sidebar',
      title: t(ctx.sidebarCollapsed ? 'palette_sidebar_expand' : 'palette_sidebar_collapse'),
      category: t('palette_actions'),
      hint: t('palette_shortcut', { keys: ctx.shortcut('/') }),
      icon: mdiViewSplitVertical,
      run: () => ctx.toggleSidebar(),
    },
    {
      id: 'action-new-project',
      title: t('palette_new_project'),
      category: t('palette_actions'),
      hint: t('palette_shortcut', { keys: ctx.shortcut('N') }),
      icon: mdiPlus,
      run: () => ctx.newProject(),
    },
    ...projects.map((p) => ({
      id: 'project-' + p.id,
      title: p.name,
      category: t('palette_projects_category'),
      icon: mdiFolderOutline,
      hint: p.description || p.directoryPath || undefined,
      run: () => ctx.navigate('/projects/' + p.id),
    })),
    ...conversations.map((c) => ({
      id: 'conversation-' + c.id,
      title: c.title || t('studio_session_untitled'),
      category: t('palette_conversations_category'),
      icon: mdiForumOutline,
      run: () => ctx.navigate('/history?conversation=' + encodeURIComponent(c.id)),
    })),
  ]
  searchKeysOf(entries)
  return entries
}

// Each entry's lower-case title, category and hint in one text, worked out once per list of
// entries rather than at every keystroke, and kept beside the list in its order: a keystroke then
// looks the list up once, not each of its thousand entries (a list of entries is made new, never
// changed in place). A line break parts the three: a query is one line, so it never matches
// across two of them.
const searchKeys = new WeakMap<readonly PaletteEntry[], string[]>()
function searchKeysOf(entries: readonly PaletteEntry[]): string[] {
  let keys = searchKeys.get(entries)
  if (keys === undefined) {
    keys = entries.map((e) => `${e.title}\n${e.category}\n${e.hint ?? ''}`.toLowerCase())
    searchKeys.set(entries, keys)
  }
  return keys
}

/** Entries whose title, category or hint contains the query, ignoring case. */
export function filterEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  const q = query.trim().toLowerCase()
  if (!q) return entries
  const keys = searchKeysOf(entries)
  const found: PaletteEntry[] = []
  for (let i = 0; i < entries.length; i++) if (keys[i].includes(q)) found.push(entries[i])
  return found
}

/** The next selection for an arrow key, wrapping around; unchanged on an empty list. */
export function moveSelection(index: number, length: number, step: 1 | -1): number {
  if (length === 0) return index
  if (index >= length) return step > 0 ? 0 : length - 1
  return (index + step + length) % length
}
