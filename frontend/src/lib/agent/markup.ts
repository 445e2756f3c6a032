// The light mark-up that agents write around their Markdown: a plan block with a goal and
// steps, thought blocks, and tool-call tags left over in the text. Tag names match in any case,
// and an element whose closing tag never came (a text still streaming) runs to the end.
// A tag's attributes never hold "<": an opening tag's search then ends at the next one, so that
// no pattern below reads the rest of a long text again from every "<" it holds.
import { cut, type ParsedContent, type ParsedPlan, type PlanStep } from './types'

/** The whole element `name` with its inside as group 2 (group 1 holds the attributes). */
const element = (name: string) => new RegExp(`<${name}\\b([^<>]*)>([\\s\\S]*?)(?:<\\/${name}\\s*>|$)`, 'gi')
const firstInside = (name: string, text: string): string | null => {
  const m = element(name).exec(text)
  return m ? m[2] : null
}
const STRAY_TAGS = /<\/?(?:plan|thought|step|goal)\b[^<>]*>/gi
const STRAY_CALL_TAGS = /<\/?call:[^<>]*>/gi
const SELF_CLOSING_CALL = /<call:[^\s<>/]+(?:[\s/][^<>]*)?\/>/gi
const CALL_ELEMENT = /<call:([^\s<>/]+)(?:[\s/][^<>]*)?>[\s\S]*?<\/call(?::[^\s<>]*)?\s*>/gi
const CALL_CLOSE = /<\/call(?::[^\s<>]*)?\s*>/gi
const UNTERMINATED_CALL = /<call:[^\s<>/]+(?:[\s/][^<>]*)?>[\s\S]*$/i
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
  let t = text.replace(SELF_CLOSING_CALL, replacement)
  // A call element ends at a closing tag: past the last one, none can, and each opening tag there
  // would read the rest of the text in vain.
  let closed = 0
  for (const m of t.matchAll(CALL_CLOSE)) closed = m.index + m[0].length
  t = t.slice(0, closed).replace(CALL_ELEMENT, replacement) + t.slice(closed)
  t = t.replace(UNTERMINATED_CALL, replacement)
  return replaceBraceCalls(t, replacement)
}

const removeStrayTags = (text: string) => text.replace(STRAY_TAGS, '').replace(STRAY_CALL_TAGS, '')

interface RawStep {
  text: string
  attributes: string
}

/** Thoughts in the order they first came, each once. */
class Thoughts {
  readonly list: string[] = []
  private readonly seen = new Set<string>()
  add(thought: string) {
    if (this.seen.has(thought)) return
    this.seen.add(thought)
    this.list.push(thought)
  }
}

function planSteps(inside: string, thoughts: Thoughts): PlanStep[] {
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
      thoughts.add(thought)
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
  const found = new Thoughts()
  let text = content
  let plan: ParsedPlan | null = null
  const planInside = firstInside('plan', text)
  if (planInside !== null) {
    text = text.replace(element('plan'), '')
    const goal = firstInside('goal', planInside)
    const steps = planSteps(planInside, found)
    if (steps.length > 0 || goal !== null) plan = { goal: goal?.trim() || 'Execution Plan', steps }
  }
  for (const m of text.matchAll(element('thought'))) {
    const t = m[2].trim()
    if (t) found.add(t)
  }
  let clean = text.replace(element('thought'), '')
  clean = removeStrayTags(replaceCalls(clean, '')).trim()
  const thoughts = found.list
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

// The tray's titles come from model and file text, where a single line may hold a megabyte: each
// pass below walks its input once, remembering the next closing mark instead of searching for it
// again from every opening one (a pattern that did so took minutes on one such line).

const isWordChar = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c === '_'
const isSpaceChar = (c: string) => c === ' ' || (c >= '\t' && c <= '\r') || (c > '~' && /\s/.test(c))
const isLineBreak = (c: string) => c === '\n' || c === '\r' || c === '\u2028' || c === '\u2029'
const isSpaceOrMark = (c: string) => c === '*' || c === '_' || isSpaceChar(c)

/** For every position, the first position at or after it where `test` holds (text.length if none). */
function nextWhere(text: string, test: (at: number) => boolean): Int32Array {
  const next = new Int32Array(text.length + 2)
  next[text.length] = next[text.length + 1] = text.length
  for (let i = text.length - 1; i >= 0; i--) next[i] = test(i) ? i : next[i + 1]
  return next
}

/** Links and images keep their text: "[text](target)" and "![text](target)". */
function unlink(text: string): string {
  let out = ''
  let from = 0
  let close = -1
  let paren = -1
  for (let open = text.indexOf('['); open !== -1; open = text.indexOf('[', open + 1)) {
    // Every opening bracket before the same "]" shares it, and so the ")" after it.
    if (close <= open) close = text.indexOf(']', open + 1)
    if (close === -1) break
    if (text[close + 1] !== '(') continue
    if (paren <= close) paren = text.indexOf(')', close + 2)
    if (paren === -1) break
    const start = open > from && text[open - 1] === '!' ? open - 1 : open
    out += text.slice(from, start) + text.slice(open + 1, close)
    from = paren + 1
    open = paren
  }
  return out + text.slice(from)
}

/** "`code`" loses its backquotes. */
function uncode(text: string): string {
  let out = ''
  let from = 0
  for (let open = text.indexOf('`'); open !== -1; ) {
    const close = text.indexOf('`', open + 1)
    if (close === -1) break
    if (close === open + 1) {
      open = close
      continue
    }
    out += text.slice(from, open) + text.slice(open + 1, close)
    from = close + 1
    open = text.indexOf('`', from)
  }
  return out + text.slice(from)
}

/** A pair of two-character marks (`**`, `__`, `~~`) around text that starts and ends with no space, on one line. */
function unwrapPairs(text: string, marks: string[]): string {
  if (!marks.some((m) => text.includes(m))) return text
  const lineBreak = nextWhere(text, (i) => isLineBreak(text[i]))
  const closers = new Map(marks.map((m) => [m, nextWhere(text, (i) => text.startsWith(m, i) && i > 0 && !isSpaceChar(text[i - 1]))]))
  const marksAt = (i: number) => (text[i] === text[i + 1] ? closers.get(text[i] + text[i]) : undefined)
  let out = ''
  let from = 0
  for (let i = 0; i + 1 < text.length; i++) {
    const closer = marksAt(i)
    if (!closer || i + 2 >= text.length || isSpaceChar(text[i + 2])) continue
    const end = closer[i + 3]
    if (end >= text.length || lineBreak[i + 2] < end) continue
    out += text.slice(from, i) + text.slice(i + 2, end)
    from = end + 2
    i = from - 1
  }
  return out + text.slice(from)
}

/**
 * A single `*` or `_` around text that starts and ends with neither a space nor a mark, on one
 * line, not touching a word on the outside: "_it_" loses its marks, plan_q3_final.md keeps them.
 */
function unwrapSingles(text: string): string {
  if (!text.includes('*') && !text.includes('_')) return text
  const n = text.length
  const lineBreak = nextWhere(text, (i) => isLineBreak(text[i]))
  const closes = (m: string) => (i: number) =>
    text[i] === m && i > 0 && !isSpaceOrMark(text[i - 1]) && (i + 1 >= n || !(isWordChar(text[i + 1]) || text[i + 1] === '*'))
  const closers: Record<string, Int32Array> = { '*': nextWhere(text, closes('*')), _: nextWhere(text, closes('_')) }
  /** The closing mark's position for an opening one at `at`, or -1. */
  const closing = (at: number) => {
    const m = text[at]
    if ((m !== '*' && m !== '_') || at + 1 >= n || isSpaceOrMark(text[at + 1])) return -1
    const end = closers[m][at + 2]
    return end < n && lineBreak[at + 1] >= end ? end : -1
  }
  let out = ''
  let from = 0
  for (let i = 0; i < n; i++) {
    // The opening mark stands at the start, or after a character that is neither a word's nor a "*".
    let open = -1
    let end = i === 0 ? closing(0) : -1
    if (end !== -1) open = 0
    else if (!(isWordChar(text[i]) || text[i] === '*')) {
      end = closing(i + 1)
      if (end !== -1) open = i + 1
    }
    if (open === -1) continue
    out += text.slice(from, open) + text.slice(open + 1, end)
    from = end + 1
    i = end
  }
  return out + text.slice(from)
}

/**
 * Inline Markdown as plain text, for the one-line titles of the tray: links keep their text,
 * code, bold, italic and struck text lose their marks. Marks inside words (plan_q3_final.md)
 * are no emphasis and stay.
 */
export function plainInline(text: string): string {
  return unwrapSingles(unwrapPairs(unwrapPairs(uncode(unlink(text)), ['**', '__']), ['~~']))
}

const PLAN_PREFIX = '🎯 Kế hoạch'
const stripTags = (text: string) => text.replace(/<[^<>]*>/g, '')
// A title shows 80 characters: its mark-up is taken off a bounded start of its text, never the
// whole of a line that may run to megabytes.
const TITLE_SOURCE = 1000
const titleOf = (text: string) => cut(plainInline(text.slice(0, TITLE_SOURCE)), 80)

/** The title a thought gives itself, or null when no line of it is worth a title. */
export function thoughtTitle(thought: string | null | undefined): string | null {
  if (!thought) return null
  if (/<(?:plan|goal)\b/i.test(thought)) {
    const goal = titleOf(stripTags(firstInside('goal', thought) ?? '').trim())
    if (goal) return `${PLAN_PREFIX}: ${goal}`
    const step = firstInside('step', thought)
    const stepText = step === null ? '' : titleOf(stripStepNumber(stripTags(step).trim()).trim())
    if (stepText) return `${PLAN_PREFIX}: ${stepText}`
    return `${PLAN_PREFIX} thực thi`
  }
  for (const line of normalizeAgentMarkdown(thought).split('\n')) {
    const l = line
      .trim()
      .replace(/^#+\s*/, '')
      .replace(/^[-*•]\s*/, '')
      .trim()
    if (l.length > 2 && !l.startsWith('<') && !l.endsWith('>')) return titleOf(l)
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
