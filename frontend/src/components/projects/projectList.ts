// Filtering, sorting and paging of the projects list, kept apart from the
// view so that the rules can be checked on their own.
import { categoryOf, type ProjectCategory } from '../../lib/projectTemplates'
import { twoDigits } from './naming'
import { isActiveStatus } from '../../lib/agent/types'
import type { AgentRecord, ProjectRecord, RunRecord } from '../../api/records'

export type ProjectSort = 'newest' | 'oldest' | 'name_asc' | 'name_desc'
export const projectSorts: readonly ProjectSort[] = ['newest', 'oldest', 'name_asc', 'name_desc']
/** Page sizes; 0 stands for "All". */
export const pageSizes = [12, 24, 48, 0] as const

export function filterProjects(
  projects: readonly ProjectRecord[],
  category: ProjectCategory | null,
  search: string,
  agents: ReadonlyMap<string, AgentRecord>,
): ProjectRecord[] {
  const needle = search.trim().toLowerCase()
  return projects.filter((p) => {
    if (category && categoryOf(p.templateId) !== category) return false
    if (!needle) return true
    const agentName = p.agentId ? agents.get(p.agentId)?.name : undefined
    return [p.name, p.description, p.directoryPath, agentName, p.templateId, p.modelProfileId].some((field) =>
      (field ?? '').toLowerCase().includes(needle),
    )
  })
}

const time = (value: string | null | undefined) => {
  const t = value ? Date.parse(value) : NaN
  return Number.isNaN(t) ? 0 : t
}

// The collator is made on first use: making it takes a busy machine tens of milliseconds (the
// engine loads its locale data), which the view's first list, sorted by date or empty, would
// otherwise wait for.
let byName: Intl.Collator | undefined

/** What the runs of one project say about it: when it was last worked in, and whether a run is going on. */
export interface ProjectActivity {
  lastRunAt: string | null
  running: boolean
}

/**
 * The activity of each project that has runs. A project's stored update time changes with its
 * own settings only; the card shows the later of that and its last run, and marks a project
 * with a run that has not ended.
 */
export function projectActivity(runs: readonly RunRecord[]): Map<string, ProjectActivity> {
  const out = new Map<string, ProjectActivity>()
  for (const r of runs) {
    if (!r.projectId) continue
    const entry = out.get(r.projectId) ?? { lastRunAt: null, running: false }
    const at = r.updatedAt ?? r.createdAt
    if (at && time(at) > time(entry.lastRunAt)) entry.lastRunAt = at
    if (isActiveStatus(r.status)) entry.running = true
    out.set(r.projectId, entry)
  }
  return out
}

/** When a project last changed: its own update time, or its last run when that is later. */
export function lastActivityAt(project: ProjectRecord, activity?: ProjectActivity | null): string | null {
  const run = activity?.lastRunAt ?? null
  return run && time(run) > time(project.updatedAt) ? run : (project.updatedAt ?? null)
}

/**
 * The projects in the chosen order; "newest" and "oldest" go by the last activity. Each key is
 * worked out once per project (not once per comparison), which keeps ten thousand projects
 * within a frame or two; ties keep their order.
 */
export function sortProjects(
  projects: readonly ProjectRecord[],
  sort: ProjectSort,
  activity?: ReadonlyMap<string, ProjectActivity>,
): ProjectRecord[] {
  const byTime = sort === 'newest' || sort === 'oldest'
  const keyed = projects.map((p, i) => ({ p, i, t: byTime ? time(lastActivityAt(p, activity?.get(p.id))) : 0 }))
  const direction = sort === 'oldest' || sort === 'name_asc' ? 1 : -1
  const compare = byTime
    ? (a: (typeof keyed)[number], b: (typeof keyed)[number]) => direction * (a.t - b.t)
    : (a: (typeof keyed)[number], b: (typeof keyed)[number]) => direction * (byName ??= new Intl.Collator()).compare(a.p.name, b.p.name)
  return keyed.sort((a, b) => compare(a, b) || a.i - b.i).map((k) => k.p)
}

export interface PageWindow {
  pageCount: number
  from: number
  to: number
  start: number
  end: number
}

/** The rows of one page; a size of 0 shows every row on one page. */
export function pageWindow(total: number, page: number, size: number): PageWindow {
  if (size === 0 || total === 0) {
    return { pageCount: 1, from: total === 0 ? 0 : 1, to: total, start: 0, end: total }
  }
  const pageCount = Math.max(1, Math.ceil(total / size))
  const current = Math.min(Math.max(1, page), pageCount)
  const start = (current - 1) * size
  const end = Math.min(current * size, total)
  return { pageCount, from: start + 1, to: end, start, end }
}

const monthNames = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

/**
 * A card's date ("Mar 5, 09:30 AM"), "—" when there is none: the text an en-US date format with
 * the short month, the day and two-digit hours and minutes gives, put together here. The first
 * date format a fresh web process makes loads the engine's locale data, a tenth of a second on
 * a busy machine, which the first card would otherwise wait for, and which then stays loaded for
 * the life of the page (about 1.7 MB of the idle window).
 */
export function formatCardDate(value: string | null | undefined, locale = 'en-US'): string {
  if (!value) return '—'
  const t = Date.parse(value)
  if (Number.isNaN(t)) return '—'
  const date = new Date(t)
  // Another language has its own order of day and month and its own clock.
  if (locale !== 'en-US') return date.toLocaleString(locale, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' })
  const hours = date.getHours()
  const clock = `${twoDigits(hours % 12 || 12)}:${twoDigits(date.getMinutes())} ${hours < 12 ? 'AM' : 'PM'}`
  return `${monthNames[date.getMonth()]} ${date.getDate()}, ${clock}`
}
