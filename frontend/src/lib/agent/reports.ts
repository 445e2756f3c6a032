// Markdown texts that the user copies out of the program: the error report of a failed run and
// the full trace of a stored run. Both carry text the program does not control (inputs, tool
// output, errors), so every fence is longer than any run of backquotes inside what it holds.
import { formatDuration } from './runText'
import { isActiveStatus, parseMaybeJson, type AgentStep } from './types'
import type { RunEvent, RunRecord } from '../../api/records'

/** The longest run of backquotes in `text` (counted in one pass: a text may hold a million runs). */
function longestBackquoteRun(text: string): number {
  let longest = 0
  let run = 0
  for (let i = 0; i < text.length; i++) {
    run = text.charCodeAt(i) === 96 /* ` */ ? run + 1 : 0
    if (run > longest) longest = run
  }
  return longest
}

/** A fenced block of `body`, its fence one backquote longer than the longest run inside (at least three). */
export function fenced(body: string, language = ''): string[] {
  const fence = '`'.repeat(Math.max(3, longestBackquoteRun(body) + 1))
  return [fence + language, body, fence]
}

/** An inline code span of `text` that a backquote inside cannot end early. */
export function inlineCode(text: string): string {
  const n = longestBackquoteRun(text)
  if (n === 0) return '`' + text + '`'
  const ticks = '`'.repeat(n + 1)
  return `${ticks} ${text} ${ticks}`
}

const json = (v: unknown) => JSON.stringify(v === undefined ? null : v)

export interface ErrorReportInput {
  time: string
  projectName?: string | null
  agentName?: string | null
  projectAgentId?: string | null
  modelProfileId?: string | null
  error?: string | null
  lastInput?: string | null
  steps: AgentStep[]
}

/** The report that "Copy Error Report for Coding Agent" puts on the clipboard. */
export function errorReport(r: ErrorReportInput): string {
  const lines = [
    '# 🚨 ZEPT Agent Execution Error Report',
    `- **Time**: ${r.time}`,
    `- **Project**: ${r.projectName || 'N/A'}`,
    `- **Agent**: ${r.agentName || r.projectAgentId || 'N/A'}`,
    `- **Model**: ${r.modelProfileId || 'default'}`,
    `- **Error**: ${r.error || 'Unknown error'}`,
  ]
  if (r.lastInput) lines.push('', '## 🎯 User Prompt:', ...fenced(r.lastInput.trim(), 'text'))
  if (r.steps.length) {
    lines.push('', `## 🧠 Steps Executed Before Failure (${r.steps.length}):`)
    for (const s of r.steps) {
      lines.push(`### Step ${s.iteration}: [${String(s.status).toUpperCase()}]`)
      if (s.thought && s.thought.trim()) lines.push(`- **Thought**: ${inlineCode(s.thought.trim())}`)
      for (const c of s.toolCalls) {
        lines.push(`- **Tool**: \`${c.name}\` [${c.status}]`, `  Args: ${json(c.arguments)}`)
        if (c.result !== undefined && c.result !== null) lines.push(`  Result: ${json(c.result)}`)
      }
    }
  }
  return lines.join('\n')
}

/**
 * `updatedAt` minus `createdAt` as the history shows it; "—" when unreadable or negative. A run
 * that has not ended has no duration yet (its times are those of its last step): "running".
 */
export function runDuration(run: Pick<RunRecord, 'createdAt' | 'updatedAt'> & { status?: string }): string {
  if (isActiveStatus(run.status)) return 'running'
  const start = Date.parse(run.createdAt ?? '')
  const end = Date.parse(run.updatedAt ?? '')
  if (Number.isNaN(start) || Number.isNaN(end) || end < start) return '—'
  return formatDuration(end - start)
}

/** A time in the trace's short English form, "Dec 15, 11:02:03 PM". */
export function traceTime(raw: string | undefined): string {
  const t = Date.parse(raw ?? '')
  if (Number.isNaN(t)) return String(raw ?? '')
  return new Date(t).toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  })
}

/** The run and its events as one object, the payloads read from their JSON text. */
/**
 * The run with its whole task: the list of runs carries a preview of each task, and the run's
 * "user_input" event the task itself.
 */
export function withWholeTask(run: RunRecord, events: RunEvent[]): RunRecord {
  const asked = events.find((e) => e.eventType === 'user_input' && (e.runId === undefined || e.runId === run.id))
  const payload = asked ? parseMaybeJson(asked.payload) : null
  const input = payload && typeof payload === 'object' ? (payload as { input?: unknown }).input : undefined
  return typeof input === 'string' ? { ...run, input } : run
}

export function runJson(run: RunRecord, events: RunEvent[]): { run: RunRecord; events: RunEvent[] } {
  return { run, events: events.map((e) => ({ ...e, payload: parseMaybeJson(e.payload) })) }
}

export interface TraceInput {
  run: RunRecord
  events: RunEvent[]
  agentName?: string | null
  projectName?: string | null
}

/** The Markdown of "Copy Full Trace". */
export function fullTrace({ run, events, agentName, projectName }: TraceInput): string {
  const lines = [
    `# 🤖 ZEPT Execution Trace — Run \`${run.id}\``,
    `- **Status**: \`${String(run.status).toUpperCase()}\``,
    `- **Agent**: \`${agentName || run.agentId || ''}\``,
  ]
  if (run.modelProfileId) lines.push(`- **Model Profile**: \`${run.modelProfileId}\``)
  if (run.projectId) lines.push(`- **Project**: ${projectName || run.projectId} (\`${run.projectId}\`)`)
  lines.push(
    `- **Created**: ${run.createdAt ?? ''} (${traceTime(run.createdAt)})`,
    `- **Updated**: ${run.updatedAt ?? ''} (${traceTime(run.updatedAt)})`,
    `- **Duration**: ${runDuration(run)}`,
    `- **Total Events**: ${events.length}`,
    '',
    '## 🎯 User Input',
    ...fenced(run.input || '(Empty input)', 'text'),
    '',
  )
  if (run.error) lines.push('## 🚨 Run Error / Exception', ...fenced(run.error, 'text'), '')
  if (run.output) lines.push('## 💬 Final Output', ...fenced(run.output, 'markdown'), '')
  lines.push(`## 📜 Chronological Execution Events (${events.length} events)`)
  // A blank line after the notice keeps the rule below it from turning it into a heading.
  if (events.length === 0) lines.push('_No telemetry events recorded for this run._', '')
  events.forEach((e, i) => {
    const payload = parseMaybeJson(e.payload)
    const body = typeof payload === 'string' ? payload : JSON.stringify(payload ?? null, null, 2)
    lines.push(`### Event #${i + 1}: \`${e.eventType}\` (${traceTime(e.createdAt)})`, ...fenced(body, 'json'), '')
  })
  const raw = JSON.stringify(runJson(run, events), null, 2)
  lines.push(
    '---',
    '## 📦 Full Run Data & Events (Raw JSON)',
    '<details><summary>Click to view complete JSON payload</summary>',
    '',
    ...fenced(raw, 'json'),
    '</details>',
  )
  return lines.join('\n')
}
