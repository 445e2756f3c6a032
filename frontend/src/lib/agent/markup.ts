// The light mark-up that agents write around their Markdown: a plan block with a goal and
// steps, thought blocks, and tool-call tags left over in the text. Tag names match in any case,
// and an element whose closing tag never came (a text still streaming) runs to the end.
import { cut, type ParsedContent, type ParsedPlan, type PlanStep } from './types'

/** The whole element `name` with its inside as group 2 (group 1 holds the attributes). */
const element = (name: string) => new RegExp(`<${name}\\b([^>]*)>([\\s\\S]*?)(?:<\\/${name}\\s*>|$)`, 'gi')
const firstInside = (name: string, text: string): string | null => {
  const m = element(name).exec(text)
  return m ? m[2] : null
}
const STRAY_TAGS = /<\/?(?:plan|thought|step|goal)\b[^>]*>/gi
const STRAY_CALL_TAGS = /<\/?call:[^>]*>/gi
const SELF_CLOSING_CALL = /<call:[^\s>/]+[^>]*\/>/gi
const CALL_ELEMENT = /<call:([^\s>/]+)[^>]*>[\s\S]*?<\/call(?::[^\s>]*)?\s*>/gi
const UNTERMINATED_CALL = /<call:[^\s>/]+[^>]*>[\s\S]*$/i
const STEP_NUMBER = /^(?:step\s*\d+[:.]|\d+[:.)])\s*/i
const STATUS_ATTR = /\bstatus\s*=\s*(["'])(completed|in_progress|pending|failed)\1/i

/** Removes a leading "Step 2:", "3." or "4)" with the spaces after it. */
export const stripStepNumber = (text: string) => text.replace(STEP_NUMBER, '')

/**
 * Replaces every "call:NAME {…}" block, its braces balanced (braces inside JSON strings do not
 * count), with `replacement`. An unbalanced block runs to the end of the text.
 */
function replaceBraceCalls(text: string, replacement: string): string {
  const head = /call:[\w.\-]+\s*\{/gi
  let out = ''
  let from = 0
  let m: RegExpExecArray | null
  while ((m = head.exec(text)) !== null) {
    let i = m.index + m[0].length
    let depth = 1
    let inString = false
    for (; i < text.length && depth > 0; i++) {
      const c = text[i]
      if (inString) {
        if (c === '\\') i++
        else if (c === '"') inString = false
      } else if (c === '"') inString = true
      else if (c === '{') depth++
      else if (c === '}') depth--
    }
    out += text.slice(from, m.index) + replacement
    from = i
    head.lastIndex = i
  }
  return out + text.slice(from)
}

/** Call tags, call elements and "call:" brace blocks, each replaced by `replacement`. */
function replaceCalls(text: string, replacement: string): string {
  let t = text.replace(SELF_CLOSING_CALL, replacement).replace(CALL_ELEMENT, replacement)
  t = t.replace(UNTERMINATED_CALL, replacement)
  return replaceBraceCalls(t, replacement)
}

const removeStrayTags = (text: string) => text.replace(STRAY_TAGS, '').replace(STRAY_CALL_TAGS, '')

interface RawStep {
  text: string
  attributes: string
}

function planSteps(inside: string, thoughts: string[]): PlanStep[] {
  const raw: RawStep[] = []
  for (const m of inside.matchAll(element('step'))) raw.push({ attributes: m[1], text: m[2] })
  return raw.map((s, i) => {
    const index = i + 1
    const status = (STATUS_ATTR.exec(s.attributes)?.[2].toLowerCase() ?? 'pending') as PlanStep['status']
    const thoughtInside = firstInside('thought', s.text)
    const text = s.text.replace(element('thought'), '')
    const step: PlanStep = { index, status, title: '' }
    const thought = thoughtInside?.trim()
    if (thought) {
      step.thought = thought
      if (!thoughts.includes(thought)) thoughts.push(thought)
    }
    step.title = stripStepNumber(text.trim()).trim() || text || `Step ${index}`
    return step
  })
}

/** Separates the plan, the thoughts and the readable answer of an agent's text. */
export function parseAgentContent(content: unknown): ParsedContent {
  if (typeof content !== 'string' || content === '') {
    return { plan: null, cleanContent: '', thought: null, thoughts: [] }
  }
  const thoughts: string[] = []
  let text = content
  let plan: ParsedPlan | null = null
  const planInside = firstInside('plan', text)
  if (planInside !== null) {
    text = text.replace(element('plan'), '')
    const goal = firstInside('goal', planInside)
    const steps = planSteps(planInside, thoughts)
    if (steps.length > 0 || goal !== null) plan = { goal: goal?.trim() || 'Execution Plan', steps }
  }
  for (const m of text.matchAll(element('thought'))) {
    const t = m[2].trim()
    if (t && !thoughts.includes(t)) thoughts.push(t)
  }
  let clean = text.replace(element('thought'), '')
  clean = removeStrayTags(replaceCalls(clean, '')).trim()
  return { plan, cleanContent: clean, thought: thoughts.length ? thoughts.join('\n\n') : null, thoughts }
}

/** A plan element written out as Markdown: the goal line, a blank line, the numbered steps. */
function planMarkdown(inside: string): string {
  const goal = firstInside('goal', inside)?.trim()
  const lines: string[] = []
  let n = 0
  for (const m of inside.matchAll(element('step'))) {
    const text = stripStepNumber(m[2].replace(element('thought'), '').trim()).trim()
    if (text) lines.push(`${++n}. ${text}`)
  }
  const parts: string[] = []
  if (goal) parts.push(`🎯 **Mục tiêu:** ${goal}`)
  if (lines.length) parts.push(lines.join('\n'))
  return parts.join('\n\n')
}

/** An agent's text with its mark-up turned into plain Markdown, for display. */
export function normalizeAgentMarkdown(text: unknown): string {
  if (typeof text !== 'string' || text === '') return ''
  let t = text.replace(element('plan'), (_m, _a, inside: string) => `\n${planMarkdown(inside)}\n`)
  t = t.replace(element('thought'), (_m, _a, inside: string) => `\n${inside.trim()}\n`)
  t = removeStrayTags(replaceCalls(t, '\n'))
  return t.replace(/\n{3,}/g, '\n\n').trim()
}

/**
 * Inline Markdown as plain text, for the one-line titles of the tray: links keep their text,
 * code, bold, italic and struck text lose their marks. Marks inside words (plan_q3_final.md)
 * are no emphasis and stay.
 */
export function plainInline(text: string): string {
  return text
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`([^`]+)`/g, '$1')
    .replace(/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/g, '$2')
    .replace(/~~(?=\S)(.+?)(?<=\S)~~/g, '$1')
    .replace(/(^|[^\w*])([*_])(?=[^\s*_])(.+?)(?<=[^\s*_])\2(?![\w*])/g, '$1$3')
}

const PLAN_PREFIX = '🎯 Kế hoạch'
const stripTags = (text: string) => text.replace(/<[^>]*>/g, '')

/** The title a thought gives itself, or null when no line of it is worth a title. */
export function thoughtTitle(thought: string | null | undefined): string | null {
  if (!thought) return null
  if (/<(?:plan|goal)\b/i.test(thought)) {
    const goal = plainInline(stripTags(firstInside('goal', thought) ?? '').trim())
    if (goal) return `${PLAN_PREFIX}: ${cut(goal, 80)}`
    const step = firstInside('step', thought)
    const stepText = step === null ? '' : plainInline(stripStepNumber(stripTags(step).trim()).trim())
    if (stepText) return `${PLAN_PREFIX}: ${cut(stepText, 80)}`
    return `${PLAN_PREFIX} thực thi`
  }
  for (const line of normalizeAgentMarkdown(thought).split('\n')) {
    const l = line
      .trim()
      .replace(/^#+\s*/, '')
      .replace(/^[-*•]\s*/, '')
      .trim()
    if (l.length > 2 && !l.startsWith('<') && !l.endsWith('>')) return cut(plainInline(l), 80)
  }
  return null
}

/** The title of one step of a run, as the activity tray shows it. */
export function stepTitle(step: { title?: string; thought?: string | null; toolCalls?: unknown[]; iteration?: number }) {
  if (step.toolCalls && step.toolCalls.length > 0) return step.title || 'Tool Execution'
  return thoughtTitle(step.thought) ?? `Bước ${step.iteration || 1}: Thực thi & Suy luận`
}

export interface TrackBadge {
  label: string
  tone: 'success' | 'info' | 'warning' | 'primary'
}

const TRACKS: Array<[string[], TrackBadge]> = [
  [['track: finance', 'track a', '[finance]'], { label: 'Finance Track', tone: 'success' }],
  [['track: media', 'track b', '[media]'], { label: 'Media Track', tone: 'info' }],
  [['track: operations', 'track c', '[operations]'], { label: 'Operations Track', tone: 'warning' }],
  [
    ['track: synthesis', 'synthesis', 'c-suite briefing', 'executive briefing'],
    { label: 'Executive Synthesis', tone: 'primary' },
  ],
]

/** The work track a step names in its text, if any. */
export function trackBadge(text: string | null | undefined): TrackBadge | null {
  if (!text) return null
  const lower = text.toLowerCase()
  for (const [needles, badge] of TRACKS) if (needles.some((n) => lower.includes(n))) return badge
  return null
}

/** The plan file an answer refers to: the stored one, else the first plan path in its text. */
export function planFileOf(metadata: unknown, content: string): string | null {
  const stored = (metadata as { planFile?: unknown } | null)?.planFile
  if (typeof stored === 'string') return stored
  return /workings\/plans\/plan_[A-Za-z0-9_-]+\.md/.exec(content)?.[0] ?? null
}
