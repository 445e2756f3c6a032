// The short texts a run in progress shows: the status and retry lines, and the text carried by
// an event's payload.
import { projectRelativePath } from '../fileNames'
import { asObject, isObject, textOf as text } from './types'

/** A payload's text: the payload itself when it is text, else its first text field of four. */
export function payloadText(payload: unknown): string | null {
  if (typeof payload === 'string') return payload
  if (!isObject(payload)) return null
  for (const key of ['content', 'text', 'message', 'error']) {
    const v = payload[key]
    if (typeof v === 'string') return v
  }
  return null
}

export const payloadObject = asObject

const positive = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null)

/** The line announcing a retry after a rate limit. */
export function retryText(payload: unknown): string {
  const p = payloadObject(payload)
  const delay = positive(p.delayMs)
  const seconds = delay === null ? 1 : Math.round(delay / 1000)
  const attempt = positive(p.attempt) ?? 1
  const max = positive(p.maxRetries) ?? 3
  return `Rate limit detected. Retrying in ${seconds}s (Attempt ${attempt}/${max})…`
}

/** The line of a detected loop. */
export function stagnationText(payload: unknown): string {
  const reason = payloadObject(payload).reason
  return `Loop detected (${typeof reason === 'string' && reason ? reason : 'repeated action'}). Auto-adjusting reasoning strategy…`
}

export interface StatusLineInput {
  retryStatus: string | null
  toolStatus: string | null
  seconds: number
  t: (key: string, params?: Record<string, unknown>) => string
}

type Translate = StatusLineInput['t']

// The run's fold keeps its status in the words of the run's events (English, as its tests and
// the stored runs read them); the line under the run is drawn in the page's language. Each form
// the fold writes, with the key of its words and the parts it carries.
const STATUS_FORMS: [RegExp, string, string[]][] = [
  [/^Awaiting permission…$/, 'status_line_awaiting_permission', []],
  [/^Awaiting your guidance…$/, 'status_line_awaiting_guidance', []],
  [/^Response received, continuing execution…$/, 'status_line_response_received', []],
  [/^Processing user response…$/, 'status_line_processing_response', []],
  [/^Tool: ([^]*)$/, 'status_line_tool', ['what']],
  [/^Tool result: ([^]*)$/, 'status_line_tool_result', ['what']],
  [/^Loop detected \(([^]*)\)\. Auto-adjusting reasoning strategy…$/, 'status_line_loop', ['reason']],
  [/^Rate limit detected\. Retrying in (\d+)s \(Attempt (\d+)\/(\d+)\)…$/, 'status_line_rate_limit', ['seconds', 'attempt', 'max']],
]

// The described call inside "Tool: …": its verb, in the page's language.
const TOOL_LINE_FORMS: [string, string][] = [
  ['🔍 Searching web: ', 'status_tool_searching_web'],
  ['🌐 Fetching: ', 'status_tool_fetching'],
  ['📊 Reading Excel: ', 'status_tool_reading_excel'],
  ['📄 Reading file: ', 'status_tool_reading_file'],
  ['✏️ Writing file: ', 'status_tool_writing_file'],
  ['⚡ Executing shell: ', 'status_tool_executing_shell'],
]

function shownToolLine(line: string, t: Translate): string {
  const form = TOOL_LINE_FORMS.find(([prefix]) => line.startsWith(prefix))
  return form ? t(form[1], { rest: line.slice(form[0].length) }) : line
}

/** A status of the fold as the page draws it; a text of no known form is drawn as it stands. */
export function shownStatus(status: string, t: Translate): string {
  for (const [pattern, key, names] of STATUS_FORMS) {
    const found = pattern.exec(status)
    if (!found) continue
    const params: Record<string, unknown> = {}
    names.forEach((name, i) => (params[name] = name === 'what' ? shownToolLine(found[i + 1], t) : found[i + 1]))
    return t(key, params)
  }
  return status
}

/** The status line under a run in progress, in its order of precedence. */
export function statusLine({ retryStatus, toolStatus, seconds, t }: StatusLineInput): string {
  if (retryStatus) return shownStatus(retryStatus, t)
  if (toolStatus) return `${shownStatus(toolStatus, t)} (${seconds}s)`
  if (seconds > 30) return t('studio_taking_longer', { time: seconds })
  if (seconds > 15) return t('studio_waiting_llm', { time: seconds })
  return t('studio_thinking_time', { time: seconds })
}

const first = (v: unknown, max: number) => String(v ?? '').slice(0, max)

/**
 * The status line's description of a "tool_call" or "tool_result" payload. Tool names are
 * matched in both forms, dotted and with underscores, since the registry uses the latter. A path
 * inside the project's folder `root` (the run anchors a call's paths there) is named relative to
 * it, as the tray names it, before it is cut.
 */
export function describeToolLine(payload: unknown, root?: string | null): string {
  if (payload === null || payload === undefined) return '—'
  if (typeof payload === 'string') return payload.slice(0, 120)
  const p = isObject(payload) ? payload : {}
  const name = text(p.name) ?? text(p.tool)
  const a = asObject(p.arguments)
  const is = (dotted: string) => name === dotted || name === dotted.replace('.', '_')
  const path = (max: number) => {
    const given = text(a.path)
    return given == null ? first(a.path, max) : projectRelativePath(given, root).slice(0, max)
  }
  if (is('web.search')) return `🔍 Searching web: "${first(a.query, 60)}"`
  if (is('web.fetch')) return `🌐 Fetching: ${first(a.url, 60)}`
  if (is('excel.read')) return `📊 Reading Excel: ${path(50)}` + (a.sheet !== undefined ? ` (sheet: ${String(a.sheet)})` : '')
  if (is('filesystem.read')) return `📄 Reading file: ${path(60)}`
  if (is('filesystem.write')) return `✏️ Writing file: ${path(60)}`
  if (is('shell.execute')) return `⚡ Executing shell: ${first(a.command, 60)}`
  if (name) return name
  return JSON.stringify(payload).slice(0, 120)
}

/** A count with its English noun: "1 run", "3 runs". */
export const plural = (n: number, word: string) => `${n.toLocaleString()} ${word}${n === 1 ? '' : 's'}`

/** Milliseconds as the user reads them: "850ms", "4.2s". */
export function formatDuration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`
}

/**
 * The texts of the failures of the transfer itself, as the network library and the run word
 * them, and of a local server's refusal, with the key of the words a user understands; tested in
 * this order.
 */
const TRANSFER_FAILURES: [string, string][] = [
  ['transfer closed with outstanding read data remaining', 'run_error_connection_lost'],
  ['connection reset by peer', 'run_error_connection_lost'],
  ['llm stream timed out', 'run_error_server_silent'],
  ['stream timed out: no data received', 'run_error_server_silent'],
  ['the local model server refused the request', 'run_error_local_refused'],
]

/** What a run's failure says to the user: the words for a lost or silent model server, else the failure as it stands. */
export function runErrorText(error: string, t: (key: string) => string): string {
  const lowered = error.toLowerCase()
  const found = TRANSFER_FAILURES.find(([marker]) => lowered.includes(marker))
  return found ? t(found[1]) : error
}
