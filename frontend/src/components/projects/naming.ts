// How the creation wizard names things: a template's default project name,
// the folder a project gets inside the workspace, and the full storage path.
import type { ProjectTemplate } from '../../lib/projectTemplates'

// Made when the wizard first names a project, not as the projects view loads: making a date
// format takes the engine tens of milliseconds the first time.
const monthYear = new Map<string, Intl.DateTimeFormat>()

/** Empty for "blank"; else the template's name, " - " and the month and year ("Jan 2025"). */
export function defaultProjectName(template: ProjectTemplate, now: Date = new Date(), locale = 'en-US'): string {
  if (template.id === 'blank') return ''
  let format = monthYear.get(locale)
  if (!format) monthYear.set(locale, (format = new Intl.DateTimeFormat(locale, { month: 'short', year: 'numeric' })))
  return `${template.name} - ${format.format(now)}`
}

/** "Q3 financial audit" as "q3FinancialAudit"; "untitledProject" when nothing usable is left. */
export function camelCaseName(text: string): string {
  const plain = text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/đ/g, 'd')
    .replace(/Đ/g, 'D')
    .replace(/[^A-Za-z0-9 _-]/g, ' ')
    .trim()
  const words = plain.split(/[ _-]+/).filter((w) => w !== '')
  const joined = words
    .map((w, i) => (i === 0 ? w.toLowerCase() : w.charAt(0).toUpperCase() + w.slice(1).toLowerCase()))
    .join('')
  return joined || 'untitledProject'
}

/** A number of the clock or the calendar in two digits: "07". */
export const twoDigits = (n: number) => String(n).padStart(2, '0')
const localDate = (d: Date) => `${d.getFullYear()}${twoDigits(d.getMonth() + 1)}${twoDigits(d.getDate())}`

/** The folder of a new project: a date (the name's own leading date when it has one), "-" and the camel-case name. */
export function projectFolderName(name: string, now: Date = new Date()): string {
  const trimmed = name.trim()
  const dated = /^(\d{8})[-_](.+)$/s.exec(trimmed)
  if (dated) return `${dated[1]}-${camelCaseName(dated[2])}`
  return `${localDate(now)}-${camelCaseName(trimmed)}`
}

/** The workspace folder without trailing separators, "/", and the project's folder. */
export function workspaceProjectPath(workspace: string, name: string, now: Date = new Date()): string {
  return `${workspace.replace(/[/\\]+$/, '')}/${projectFolderName(name, now)}`
}
