// Shapes shared by the run controller, the activity tray and the activity panel. They follow the
// back end's JSON (camelCase) and the steps the chat keeps of a run in progress.

export type Json = Record<string, unknown>

export interface ToolCallView {
  id: string
  name: string
  arguments: unknown
  /** "running", "completed" or "failed" while live; stored steps may carry other words. */
  status: string
  result?: unknown
  isError?: boolean
}

/** One model iteration of a run. */
export interface AgentStep {
  iteration: number
  thought: string
  streaming?: boolean
  model?: string
  toolCalls: ToolCallView[]
  /** "running" or "completed" while live. */
  status: string
  title?: string
}

export interface PlanStep {
  index: number
  title: string
  status: 'completed' | 'in_progress' | 'pending' | 'failed'
  thought?: string
}

export interface ParsedPlan {
  goal: string
  steps: PlanStep[]
}

export interface ParsedContent {
  plan: ParsedPlan | null
  cleanContent: string
  thought: string | null
  thoughts: string[]
}

const ACTIVE = new Set(['pending', 'running', 'awaiting_permission', 'awaiting_input'])
/** A run that has not ended yet: its record still changes. */
export const isActiveStatus = (s: string | null | undefined) => !!s && ACTIVE.has(s)
const ENDED = new Set(['completed', 'failed', 'cancelled'])
/** A run that has ended, however: its record no longer changes. */
export const isEndedStatus = (s: string | null | undefined) => !!s && ENDED.has(s)

export const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v)

/** A JSON value written as text is read back; anything that does not parse stays as it is. */
export function parseMaybeJson(value: unknown): unknown {
  if (typeof value !== 'string') return value
  try {
    return JSON.parse(value)
  } catch {
    return value
  }
}

/** Cuts a text to `max` characters and marks the cut with "…". */
export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + '…' : text
}

/** A value as an object: JSON text is read; anything that is no object gives an empty one. */
export function asObject(value: unknown): Json {
  const v = parseMaybeJson(value)
  return isObject(v) ? v : {}
}

/** A value as display text: non-empty text, or a number written out; anything else gives none. */
export const textOf = (v: unknown): string | undefined =>
  typeof v === 'string' && v !== '' ? v : typeof v === 'number' ? String(v) : undefined

/**
 * The page's words: a text of the language tables by its key, for `count` things when a count
 * is given (the rules here stay free of the tables and the page's language).
 */
export type Say = (key: string, count?: number, params?: Record<string, unknown>) => string
