// The rules of the projects view and its creation wizard: folder names,
// template switching, categories, badges, sorting and paging.
import { describe, expect, it } from 'vitest'
import { camelCaseName, defaultProjectName, projectFolderName, workspaceProjectPath } from '../../../src/components/projects/naming'
import { filterProjects, formatCardDate, lastActivityAt, pageWindow, projectActivity, sortProjects } from '../../../src/components/projects/projectList'
import { projectBadge } from '../../../src/components/projects/projectDisplay'
import { badgeStyle, categoryOf, projectTemplates, templateOf } from '../../../src/lib/projectTemplates'
import { applyTemplate, emptyForm, resetForm, type WizardForm } from '../../../src/components/projects/wizardForm'
import type { ProjectRecord, RunRecord } from '../../../src/api/records'

const day = new Date(2025, 2, 7, 10, 30) // 7 March 2025, local time

describe('folder names', () => {
  it.each([
    ['Q3 Financial Audit', '20250307-q3FinancialAudit'],
    ['Báo cáo đầu tư', '20250307-baoCaoDauTu'],
    ['Đồng bộ dữ liệu', '20250307-dongBoDuLieu'],
    ['20240101_Old Project', '20240101-oldProject'],
    ['20240101-old-project', '20240101-oldProject'],
    ['20240101_', '20250307-20240101'],
    ['!!!', '20250307-untitledProject'],
    ['   ', '20250307-untitledProject'],
    ['a/b\\c', '20250307-aBC'],
    ['../../etc', '20250307-etc'],
    ['HELLO   wORLD__x--y', '20250307-helloWorldXY'],
  ])('%j gives %j', (name, folder) => {
    expect(projectFolderName(name, day)).toBe(folder)
  })

  it('keeps a 10,000-character name to letters and digits', () => {
    const folder = projectFolderName('ä/'.repeat(5000), day)
    expect(folder).toMatch(/^20250307-[A-Za-z0-9]+$/)
  })

  it.each([
    ['/home/u/ZEPT/Projects', '/home/u/ZEPT/Projects/20250307-q3'],
    ['/home/u/ZEPT/Projects/', '/home/u/ZEPT/Projects/20250307-q3'],
    ['C:\\Users\\u\\Projects\\', 'C:\\Users\\u\\Projects/20250307-q3'],
    ['/data//', '/data/20250307-q3'],
  ])('workspace %j joins without a doubled separator', (workspace, path) => {
    expect(workspaceProjectPath(workspace, 'Q3', day)).toBe(path)
  })

  it('camel-cases an empty result as untitledProject', () => {
    expect(camelCaseName('—')).toBe('untitledProject')
  })
})

describe('templates', () => {
  it('holds the eight templates in order', () => {
    expect(projectTemplates.map((t) => t.id)).toEqual([
      'blank',
      'executive-command-center',
      'invoice-reconciliation',
      'pnl-analysis',
      'payroll-audit',
      'media-planning-pitch',
      'document-analysis',
      'financial-report',
    ])
  })

  it('names a template default after the month', () => {
    expect(defaultProjectName(projectTemplates[0], day)).toBe('')
    expect(defaultProjectName(projectTemplates[1], day)).toBe('Executive Chief of Staff - Mar 2025')
  })

  it.each([
    [null, 'general'],
    ['blank', 'general'],
    ['document-analysis', 'general'],
    ['something-else', 'general'],
    ['executive-command-center', 'executive'],
    ['invoice-reconciliation', 'finance'],
    ['pnl-analysis', 'finance'],
    ['payroll-audit', 'finance'],
    ['financial-report', 'finance'],
    ['media-planning-pitch', 'media'],
  ])('template %j is in category %j', (id, category) => {
    expect(categoryOf(id)).toBe(category)
  })

  it.each([
    ['Executive', 'executive'],
    ['Accounting', 'finance'],
    ['Finance', 'finance'],
    ['Tax & Co', 'finance'],
    ['Marketing', 'marketing'],
    ['Agency', 'marketing'],
    ['Legal & Docs', 'legal'],
    ['General', 'general'],
    ['', 'general'],
  ])('badge %j has the %j style', (badge, style) => {
    expect(badgeStyle(badge)).toBe(style)
  })

  it('gives a project without a template the blank badge and an unknown one none of its own', () => {
    expect(templateOf(undefined)?.id).toBe('blank')
    expect(templateOf('nope')).toBeUndefined()
    expect(projectBadge({ id: '1', name: 'x', directoryPath: '/p' })).toEqual({ text: 'General', style: 'badge-general', key: 'template_blank_badge' })
    expect(projectBadge({ id: '1', name: 'x', directoryPath: '/p', templateId: 'nope' }).text).toBe('General')
  })
})

describe('switching templates in the wizard', () => {
  const agents = [
    { id: 'assistant-agent', name: 'Assistant', role: 'assistant' },
    { id: 'accounting-agent', name: 'Accountant', role: 'Senior Accounting Specialist' },
  ]
  const profiles = [
    { id: 'google-gemini_2_0_flash', name: 'Gemini Flash' },
    { id: 'reasoning', name: 'Reasoning' },
    { id: 'my-long-context-model', name: 'Long' },
  ]
  const fresh = (): WizardForm => {
    const form = emptyForm()
    form.agentId = 'assistant-agent'
    resetForm(form, profiles, day)
    return form
  }
  const invoice = projectTemplates.find((t) => t.id === 'invoice-reconciliation')!
  const media = projectTemplates.find((t) => t.id === 'media-planning-pitch')!

  it('starts from the blank template with the safe switches', () => {
    const form = fresh()
    expect(form).toMatchObject({
      templateId: 'blank',
      name: '',
      description: 'Start from scratch with no predefined structure.',
      mode: 'plan',
      storage: 'workspace',
      boundary: 'project_sandbox',
      allowInternet: true,
      allowShell: false,
      allowMcp: true,
      analytics: false,
      pdfCompiler: false,
    })
  })

  it('keeps a typed name and applies the rest of the template', () => {
    const form = fresh()
    form.name = 'My Audit'
    form.nameEdited = true
    applyTemplate(form, invoice, agents, profiles, day)
    expect(form).toMatchObject({
      templateId: 'invoice-reconciliation',
      name: 'My Audit',
      description: invoice.description,
      mode: 'plan',
      allowInternet: false,
      allowMcp: true,
      allowShell: false,
      analytics: true,
      agentId: 'accounting-agent',
      modelProfileId: 'reasoning',
    })
  })

  it('replaces a name that a template filled in, and one starting with "New "', () => {
    const form = fresh()
    applyTemplate(form, invoice, agents, profiles, day)
    expect(form.name).toBe('Invoice & Bank Statement Reconciliation - Mar 2025')
    form.name = 'Invoice & Bank Statement Reconciliation - Mar 2025 (2)'
    form.nameEdited = true
    applyTemplate(form, media, agents, profiles, day)
    expect(form.name).toBe('Media Planning & Agency Pitch Suite - Mar 2025')
    form.name = 'New thing'
    form.nameEdited = true
    applyTemplate(form, invoice, agents, profiles, day)
    expect(form.name).toBe('Invoice & Bank Statement Reconciliation - Mar 2025')
  })

  it('keeps a typed description, and matches a profile by a contained id', () => {
    const form = fresh()
    form.description = 'Compare the 2024 ledgers'
    form.descriptionEdited = true
    applyTemplate(form, media, agents, profiles, day)
    expect(form.description).toBe('Compare the 2024 ledgers')
    expect(form.modelProfileId).toBe('my-long-context-model')
    expect(form.allowInternet).toBe(true)
  })

  it('leaves the agent when no agent has the role', () => {
    const form = fresh()
    applyTemplate(form, invoice, [agents[0]], profiles, day)
    expect(form.agentId).toBe('assistant-agent')
  })
})

describe('the list', () => {
  const make = (i: number, templateId: string | null, name = `Project ${i}`): ProjectRecord => ({
    id: `p${i}`,
    name,
    directoryPath: `/work/p${i}`,
    templateId,
    updatedAt: new Date(Date.UTC(2025, 0, 1, 0, i)).toISOString(),
  })
  const projects = [
    make(1, null, 'Zeta'),
    make(2, 'blank', 'alpha'),
    make(3, 'document-analysis', 'Beta'),
    make(4, 'unknown-template', 'Gamma'),
    make(5, 'invoice-reconciliation', 'Delta'),
    make(6, 'executive-command-center', 'Epsilon'),
    make(7, 'media-planning-pitch', 'Eta'),
  ]
  const none = new Map()

  it('puts missing, blank, document and unknown templates under general', () => {
    expect(filterProjects(projects, 'general', '', none).map((p) => p.id)).toEqual(['p1', 'p2', 'p3', 'p4'])
    expect(filterProjects(projects, 'finance', '', none).map((p) => p.id)).toEqual(['p5'])
  })

  it('searches names, folders, agent names, template and profile ids', () => {
    const agents = new Map([['a1', { id: 'a1', name: 'Ledger Bot' }]])
    const withAgent = [{ ...projects[0], agentId: 'a1' }, { ...projects[1], modelProfileId: 'openai-gpt_4o' }]
    expect(filterProjects(withAgent, null, '  LEDGER ', agents).map((p) => p.id)).toEqual(['p1'])
    expect(filterProjects(withAgent, null, 'gpt_4o', agents).map((p) => p.id)).toEqual(['p2'])
    expect(filterProjects(projects, null, '/work/p3', none).map((p) => p.id)).toEqual(['p3'])
    expect(filterProjects(projects, null, 'media-planning', none).map((p) => p.id)).toEqual(['p7'])
  })

  it.each([
    ['newest', ['p7', 'p6', 'p5', 'p4', 'p3', 'p2', 'p1']],
    ['oldest', ['p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7']],
    ['name_asc', ['p2', 'p3', 'p5', 'p6', 'p7', 'p4', 'p1']],
    ['name_desc', ['p1', 'p4', 'p7', 'p6', 'p5', 'p3', 'p2']],
  ] as const)('sorts %s', (sort, ids) => {
    expect(sortProjects(projects, sort).map((p) => p.id)).toEqual(ids)
  })

  it('takes the last run of a project as its last activity and marks a project with a run going on', () => {
    const at = (minute: number) => new Date(Date.UTC(2025, 0, 1, 0, minute)).toISOString()
    const run = (id: string, projectId: string | null, status: string, minute: number): RunRecord =>
      ({ id, agentId: 'a', projectId, status, input: '', createdAt: at(minute - 1), updatedAt: at(minute) }) as RunRecord
    const activity = projectActivity([
      run('r1', 'p1', 'completed', 30),
      run('r2', 'p1', 'failed', 20),
      run('r3', 'p2', 'running', 40),
      run('r4', 'p3', 'completed', 1),
      run('r5', null, 'running', 50),
    ])
    expect(activity.get('p1')).toEqual({ lastRunAt: at(30), running: false })
    expect(activity.get('p2')).toEqual({ lastRunAt: at(40), running: true })
    expect(activity.has('p7')).toBe(false)
    // The later of the project's own update and its last run; a run older than the update leaves it.
    expect(lastActivityAt(projects[0], activity.get('p1'))).toBe(at(30))
    expect(lastActivityAt(projects[2], activity.get('p3'))).toBe(projects[2].updatedAt)
    expect(lastActivityAt(projects[6], undefined)).toBe(projects[6].updatedAt)
    // "Recently Updated" follows the activity: the projects with recent runs come first.
    expect(sortProjects(projects, 'newest', activity).map((p) => p.id)).toEqual(['p2', 'p1', 'p7', 'p6', 'p5', 'p4', 'p3'])
  })

  const local = (...parts: [number, number, number, number, number]) => new Date(...parts).toISOString()
  it.each([
    [local(2025, 2, 5, 9, 30), 'Mar 5, 09:30 AM'],
    [local(2025, 0, 1, 0, 0), 'Jan 1, 12:00 AM'],
    [local(2025, 11, 31, 12, 5), 'Dec 31, 12:05 PM'],
    [local(2024, 1, 29, 23, 59), 'Feb 29, 11:59 PM'],
    [null, '—'],
    ['', '—'],
    ['not a date', '—'],
  ])("dates a card's %s as %s", (value, text) => {
    expect(formatCardDate(value)).toBe(text)
  })

  it("dates a card as the en-US format of its short month, day, hours and minutes does", () => {
    const format = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
    // Every 97 minutes over a year and a half: every hour of the day, day of the month and month.
    for (let t = Date.UTC(2024, 0, 1); t < Date.UTC(2025, 6, 1); t += 97 * 60_000) {
      expect(formatCardDate(new Date(t).toISOString())).toBe(format.format(t))
    }
  })

  it.each([
    [30, 1, 24, { pageCount: 2, from: 1, to: 24 }],
    [30, 2, 24, { pageCount: 2, from: 25, to: 30 }],
    [30, 3, 12, { pageCount: 3, from: 25, to: 30 }],
    [30, 1, 0, { pageCount: 1, from: 1, to: 30 }],
    [0, 1, 24, { pageCount: 1, from: 0, to: 0 }],
    [48, 2, 48, { pageCount: 1, from: 1, to: 48 }],
  ])('%i rows, page %i of size %i', (total, page, size, expected) => {
    expect(pageWindow(total, page, size)).toMatchObject(expected)
  })
})
