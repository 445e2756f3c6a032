// The chat's rules that need no component: file mentions, the context files
// a run is sent with, the project's instructions to the agent, and which
// model profiles the picker offers.
import type { AgentMode } from '../../lib/agent/modes'
import type { ModelProfile, ProjectRecord } from '../../api/records'
import type { ProjectDetail, ProjectFileRecord } from '../../api/records'

export interface MentionCandidate {
  name: string
  relativePath: string
  zone: 'input' | 'workings' | 'output'
  kind: 'sheet' | 'pdf' | 'word' | 'text' | 'code' | 'file'
}

const lastSegment = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? path

export function fileKind(name: string): MentionCandidate['kind'] {
  const ext = name.includes('.') ? name.split('.').pop()!.toLowerCase() : ''
  if (['xlsx', 'xls', 'csv'].includes(ext)) return 'sheet'
  if (ext === 'pdf') return 'pdf'
  if (['docx', 'doc'].includes(ext)) return 'word'
  if (['md', 'txt'].includes(ext)) return 'text'
  if (['json', 'yaml', 'yml'].includes(ext)) return 'code'
  return 'file'
}

export const workingsOf = (detail: ProjectDetail) => detail.workingsFiles ?? detail.tempFiles ?? []

export function mentionCandidates(detail: ProjectDetail | null | undefined): MentionCandidate[] {
  if (!detail) return []
  const zoned: [MentionCandidate['zone'], ProjectFileRecord[]][] = [
    ['input', detail.inputFiles ?? []],
    ['workings', workingsOf(detail)],
    ['output', detail.outputFiles ?? []],
  ]
  return zoned.flatMap(([zone, files]) =>
    files.map((f) => {
      const name = lastSegment(f.relativePath)
      return { name, relativePath: f.relativePath, zone, kind: fileKind(name) }
    }),
  )
}

// Letters, digits and the characters that file paths use.
const mentionChar = "[\\p{L}\\p{N}_\\-./\\\\]"
const openMention = new RegExp(`@(${mentionChar}*)$`, 'u')
const fileMention = new RegExp(`@(${mentionChar}+\\.[\\p{L}\\p{N}]+)`, 'gu')

/** The query of the mention being typed before the caret, or null when none is being typed. */
export function mentionQuery(textBeforeCaret: string): string | null {
  const match = openMention.exec(textBeforeCaret)
  return match ? match[1] : null
}

export const mentionRowLimit = 8

export function mentionRows(candidates: readonly MentionCandidate[], query: string): MentionCandidate[] {
  const q = query.trim().toLowerCase()
  if (!q) return candidates.slice(0, mentionRowLimit)
  const rows: MentionCandidate[] = []
  for (const c of candidates) {
    if (c.name.toLowerCase().includes(q) || c.relativePath.toLowerCase().includes(q)) rows.push(c)
    if (rows.length === mentionRowLimit) break
  }
  return rows
}

/** The text with the mention before the caret replaced by the candidate, and the caret after it. */
export function insertMention(text: string, caret: number, candidate: MentionCandidate): { text: string; caret: number } {
  const at = text.lastIndexOf('@', caret - 1)
  if (at === -1) return { text, caret }
  const inserted = `@${candidate.name} `
  return { text: text.slice(0, at) + inserted + text.slice(caret), caret: at + inserted.length }
}

export const absolutePath = (project: ProjectRecord, relativePath: string) => `${project.directoryPath}/${relativePath}`

/** Every input file, and in the modes that work on drafts every workings file, as absolute paths. */
export function automaticContextPaths(detail: ProjectDetail, mode: AgentMode): string[] {
  const files = [...(detail.inputFiles ?? []), ...(mode === 'plan' || mode === 'exec' ? workingsOf(detail) : [])]
  return files.map((f) => absolutePath(detail.project, f.relativePath))
}

/** The absolute paths of the files the text mentions with "@name.ext"; unknown names are skipped. */
export function mentionedPaths(text: string, detail: ProjectDetail): string[] {
  const candidates = mentionCandidates(detail)
  const paths: string[] = []
  for (const match of text.matchAll(fileMention)) {
    const wanted = match[1].toLowerCase()
    const hit = candidates.find(
      (c) => c.name.toLowerCase() === wanted || c.relativePath.toLowerCase().endsWith(wanted),
    )
    if (hit) paths.push(absolutePath(detail.project, hit.relativePath))
  }
  return paths
}

export function runContextPaths(text: string, detail: ProjectDetail, mode: AgentMode): string[] {
  return [...new Set([...automaticContextPaths(detail, mode), ...mentionedPaths(text, detail)])]
}

export function projectInstructions(project: ProjectRecord): string {
  const folder = project.directoryPath
  return [
    `Project Context: "${project.name}"`,
    `Project root directory: ${folder}`,
    `Input files available in: ${folder}/input/`,
    `Agent working papers & drafts in: ${folder}/workings/`,
    `Final deliverables MUST be written to: ${folder}/output/`,
    'Strict Project Isolation: Calculate and answer questions using ONLY the files in input/ and provided context. Do NOT fabricate, guess, or attempt to query external online payment services or search engines unless explicitly instructed.',
  ].join('\n')
}

const hiddenProfiles = new Set(['mock', 'fast', 'reasoning', 'coding', 'long-context'])

export function offeredProfiles<P extends Pick<ModelProfile, 'id'>>(fromStudio: readonly P[], own: readonly P[]): P[] {
  return (fromStudio.length > 0 ? fromStudio : own).filter((p) => !hiddenProfiles.has(p.id))
}

/** The text of a dropped explorer file or of files from the desktop, added to the composer's text. */
export function dropText(input: string, drop: { relativePath: string } | { names: string[] }): string {
  if ('relativePath' in drop) {
    return input ? `${input} @${drop.relativePath}` : `Please analyze file @${drop.relativePath}`
  }
  const names = drop.names.join(', ')
  return input ? `${input}\n[Attached: ${names}]` : `Please analyze these attached files: ${names}`
}

export function planExecutionText(relativePath: string): string {
  return `Execute the approved plan: \`${relativePath}\`. Follow all outlined steps and write finalized deliverables to output/.`
}
