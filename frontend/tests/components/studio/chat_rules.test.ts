// The chat's rules: stored modes, file mentions, the context files a run is
// sent with, the project instructions and the offered model profiles.
import { describe, expect, it } from 'vitest'
import {
  dropText,
  insertMention,
  mentionCandidates,
  mentionQuery,
  mentionRows,
  mentionedPaths,
  offeredProfiles,
  planExecutionText,
  projectInstructions,
  runContextPaths,
} from '../../../src/components/studio/chatRules'
import { storedMode } from '../../../src/lib/agent/modes'
import type { ProjectDetail } from '../../../src/api/records'

const file = (zone: string, relativePath: string) => ({ id: `${zone}:${relativePath}`, zone, relativePath })
const detail: ProjectDetail = {
  project: { id: 'p1', name: 'Audit "Q3"', directoryPath: '/home/u/ZEPT/Projects/20250307-audit' },
  inputFiles: [file('input', 'input/bank.xlsx'), file('input', 'input/ledger.csv')],
  workingsFiles: [file('workings', 'workings/a.md'), file('workings', 'workings/b.json'), file('workings', 'workings/c.txt')],
  outputFiles: [file('output', 'output/report.md')],
}
const root = detail.project.directoryPath

describe('stored modes', () => {
  it.each([
    ['ask', 'ask'],
    ['study', 'study'],
    ['plan', 'plan'],
    ['exec', 'exec'],
    ['analyze', 'ask'],
    ['draft', 'plan'],
    ['finalize', 'exec'],
    ['PLAN', 'ask'],
    ['constructor', 'ask'],
    ['', 'ask'],
    [null, 'ask'],
  ])('%j opens as %j', (stored, mode) => {
    expect(storedMode(stored)).toBe(mode)
  })
})

describe('mentions', () => {
  it.each([
    ['see @rep', 'rep'],
    ['@', ''],
    ['path @output/rep', 'output/rep'],
    ['win @a\\b.c', 'a\\b.c'],
    ['mail a@b', 'b'],
    ['see @rep ', null],
    ['no mention', null],
  ])('%j is typing the mention %j', (text, query) => {
    expect(mentionQuery(text)).toBe(query)
  })

  it('lists candidates by zone and filters them by name or path, eight at most', () => {
    const candidates = mentionCandidates(detail)
    expect(candidates.map((c) => `${c.zone}:${c.name}:${c.kind}`)).toEqual([
      'input:bank.xlsx:sheet',
      'input:ledger.csv:sheet',
      'workings:a.md:text',
      'workings:b.json:code',
      'workings:c.txt:text',
      'output:report.md:text',
    ])
    expect(mentionRows(candidates, 'rep').map((c) => c.relativePath)).toEqual(['output/report.md'])
    expect(mentionRows(candidates, 'WORKINGS/').map((c) => c.name)).toEqual(['a.md', 'b.json', 'c.txt'])
    const many = Array.from({ length: 20 }, (_, i) => ({ ...candidates[0], name: `f${i}.csv` }))
    expect(mentionRows(many, '')).toHaveLength(8)
    expect(mentionRows(many, 'f1')).toHaveLength(8)
  })

  it('inserts the chosen file after the last "@" and puts the caret after it', () => {
    const [report] = mentionRows(mentionCandidates(detail), 'rep')
    expect(insertMention('see @rep', 8, report)).toEqual({ text: 'see @report.md ', caret: 15 })
    expect(insertMention('a @x and @rep tail', 13, report)).toEqual({ text: 'a @x and @report.md  tail', caret: 20 })
  })

  it('resolves mentions by name or path end, once each, and ignores unknown or extensionless ones', () => {
    expect(mentionedPaths('@report.md and @output/report.md, @missing.txt, @notes', detail)).toEqual([
      `${root}/output/report.md`,
      `${root}/output/report.md`,
    ])
    expect(runContextPaths('@report.md and @output/report.md', detail, 'ask')).toEqual([
      `${root}/input/bank.xlsx`,
      `${root}/input/ledger.csv`,
      `${root}/output/report.md`,
    ])
    expect(mentionedPaths('look at @BANK.XLSX.', detail)).toEqual([`${root}/input/bank.xlsx`])
  })
})

describe('context of a run', () => {
  it.each([
    ['ask', 2],
    ['study', 2],
    ['plan', 5],
    ['exec', 5],
  ] as const)('mode %s sends %i files', (mode, count) => {
    const paths = runContextPaths('go', detail, mode)
    expect(paths).toHaveLength(count)
    expect(paths[0]).toBe(`${root}/input/bank.xlsx`)
  })

  it('uses the legacy workings list when the detail has no other', () => {
    const legacy = { ...detail, workingsFiles: undefined, tempFiles: [file('temp', 'workings/old.md')] }
    expect(runContextPaths('go', legacy, 'exec')).toContain(`${root}/workings/old.md`)
  })

  it('writes the project instructions line by line', () => {
    expect(projectInstructions(detail.project).split('\n')).toEqual([
      'Project Context: "Audit "Q3""',
      `Project root directory: ${root}`,
      `Input files available in: ${root}/input/`,
      `Agent working papers & drafts in: ${root}/workings/`,
      `Final deliverables MUST be written to: ${root}/output/`,
      'Strict Project Isolation: Calculate and answer questions using ONLY the files in input/ and provided context. Do NOT fabricate, guess, or attempt to query external online payment services or search engines unless explicitly instructed.',
    ])
  })

  it('phrases the plan execution and the dropped files', () => {
    expect(planExecutionText('workings/plan.md')).toBe(
      'Execute the approved plan: `workings/plan.md`. Follow all outlined steps and write finalized deliverables to output/.',
    )
    expect(dropText('', { relativePath: 'input/a.csv' })).toBe('Please analyze file @input/a.csv')
    expect(dropText('compare', { relativePath: 'input/a.csv' })).toBe('compare @input/a.csv')
    expect(dropText('', { names: ['a.pdf', 'b.png'] })).toBe('Please analyze these attached files: a.pdf, b.png')
    expect(dropText('x', { names: ['a.pdf'] })).toBe('x\n[Attached: a.pdf]')
  })
})

describe('offered model profiles', () => {
  const own = [{ id: 'mine' }]
  const studio = ['mock', 'fast', 'reasoning', 'coding', 'long-context', 'google-gemini_2_0_flash'].map((id) => ({ id }))
  it('hides the test and role profiles, and falls back to the chat\'s own list', () => {
    expect(offeredProfiles(studio, own).map((p) => p.id)).toEqual(['google-gemini_2_0_flash'])
    expect(offeredProfiles([], own).map((p) => p.id)).toEqual(['mine'])
  })
})
