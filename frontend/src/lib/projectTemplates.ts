// The catalogue of project templates offered by the creation wizard and
// looked up by the studio header for a project's badge.
import { mdiFolderTable } from '@mdi/js'
import { mdiAccountCash, mdiBankTransfer, mdiBullhorn, mdiChartBar, mdiChartTimelineVariant, mdiFileSearch, mdiFolderOutline, mdiShieldCrown } from './projectIcons'

export interface TemplateCapabilities {
  allowInternet: boolean
  allowOsFilesystem: boolean
  allowShell: boolean
  allowMcp: boolean
}

export interface ProjectTemplate {
  id: string
  name: string
  description: string
  icon: string
  category: string
  badge: string
  suggestedAgentRole?: string
  defaultInitialMode?: string
  recommendedCapabilities?: TemplateCapabilities
  inputHints: string[]
  recommendedModelProfileId: string
  recommendedModelReason: string
  defaultTools: { enableAnalyticsEngine: boolean; enablePdfCompiler: boolean }
}

const caps = (allowInternet: boolean, allowMcp: boolean): TemplateCapabilities => ({
  allowInternet,
  allowOsFilesystem: false,
  allowShell: false,
  allowMcp,
})
const analyticsOnly = { enableAnalyticsEngine: true, enablePdfCompiler: false }
const noTools = { enableAnalyticsEngine: false, enablePdfCompiler: false }
const arithmeticReason = 'Zero-hallucination arithmetic reasoning & SQL query generation'

export const projectTemplates: readonly ProjectTemplate[] = [
  {
    id: 'blank',
    name: 'Blank Project',
    description: 'Start from scratch with no predefined structure.',
    icon: mdiFolderOutline,
    category: 'General',
    badge: 'General',
    inputHints: [],
    recommendedModelProfileId: 'fast',
    recommendedModelReason: 'Low-latency conversational and general inquiry',
    defaultTools: noTools,
  },
  {
    id: 'executive-command-center',
    name: 'Executive Chief of Staff',
    description:
      'Autonomous multi-track operating cockpit for Business Owners: coordinates Finance, Marketing, Operations, and Board Reporting.',
    icon: mdiShieldCrown,
    category: 'Executive Cockpit',
    badge: 'Executive',
    suggestedAgentRole: 'assistant',
    defaultInitialMode: 'plan',
    recommendedCapabilities: caps(true, true),
    inputHints: [
      'Strategic briefs / RFPs (.pdf, .docx)',
      'Financial journals or contractor quotes (.xlsx, .pdf)',
      'Brand identity & policies (.pdf)',
    ],
    recommendedModelProfileId: 'reasoning',
    recommendedModelReason: 'Deep strategic decomposition & multi-track synthesis',
    defaultTools: analyticsOnly,
  },
  {
    id: 'invoice-reconciliation',
    name: 'Invoice & Bank Statement Reconciliation',
    description:
      'Deterministic cross-reconciliation between bank statements and invoices with exception delta reporting.',
    icon: mdiBankTransfer,
    category: 'Financial & Accounting',
    badge: 'Accounting',
    suggestedAgentRole: 'accounting',
    defaultInitialMode: 'plan',
    recommendedCapabilities: caps(false, true),
    inputHints: ['Bank statement (.xlsx, .csv)', 'Billing / Invoice register (.xlsx, .csv)'],
    recommendedModelProfileId: 'reasoning',
    recommendedModelReason: arithmeticReason,
    defaultTools: analyticsOnly,
  },
  {
    id: 'pnl-analysis',
    name: 'P&L & Expense Variance Analysis',
    description:
      'Deterministic P&L variance breakdown, departmental expense audit, and budget overrun detection.',
    icon: mdiChartTimelineVariant,
    category: 'Financial & Accounting',
    badge: 'Finance',
    suggestedAgentRole: 'accounting',
    defaultInitialMode: 'plan',
    recommendedCapabilities: caps(false, true),
    inputHints: ['General ledger / P&L sheet (.xlsx)', 'Budget ceiling targets (.csv, .xlsx)'],
    recommendedModelProfileId: 'reasoning',
    recommendedModelReason: arithmeticReason,
    defaultTools: analyticsOnly,
  },
  {
    id: 'payroll-audit',
    name: 'Payroll & Statutory Tax Audit',
    description:
      'Cross-audit timesheets, attendance records, social insurance deductions, and progressive personal income tax.',
    icon: mdiAccountCash,
    category: 'Financial & Accounting',
    badge: 'Accounting',
    suggestedAgentRole: 'accounting',
    defaultInitialMode: 'plan',
    recommendedCapabilities: caps(false, true),
    inputHints: [
      'Timesheets / Attendance (.xlsx)',
      'Payroll master register (.csv)',
      'Tax brackets guide (.pdf)',
    ],
    recommendedModelProfileId: 'reasoning',
    recommendedModelReason: arithmeticReason,
    defaultTools: analyticsOnly,
  },
  {
    id: 'media-planning-pitch',
    name: 'Media Planning & Agency Pitch Suite',
    description:
      'Multi-channel media allocation, budget flighting flowchart, and client pitch deck generation.',
    icon: mdiBullhorn,
    category: 'Marketing & Advertising',
    badge: 'Marketing',
    suggestedAgentRole: 'marketing',
    defaultInitialMode: 'plan',
    recommendedCapabilities: caps(true, true),
    inputHints: [
      'Client RFP Brief (.pdf, .docx)',
      'Agency Rate Card (.xlsx, .csv)',
      'Historical Campaign Benchmarks (.xlsx)',
    ],
    recommendedModelProfileId: 'long-context',
    recommendedModelReason: 'Massive RFP document ingestion & multi-channel budget flighting',
    defaultTools: analyticsOnly,
  },
  {
    id: 'document-analysis',
    name: 'Document Analysis & Contract Review',
    description:
      'Extract, summarize, and cross-reference information from legal contracts, specifications, and multi-source documents.',
    icon: mdiFileSearch,
    category: 'General',
    badge: 'Legal & Docs',
    inputHints: ['Source documents (.pdf, .docx, .txt)'],
    recommendedModelProfileId: 'long-context',
    recommendedModelReason: 'Deep contract cross-referencing & legal clause extraction',
    defaultTools: noTools,
  },
  {
    id: 'financial-report',
    name: 'Financial Report Analysis',
    description: 'Parse and summarize financial statements, P&L reports, or balance sheets.',
    icon: mdiChartBar,
    category: 'Financial & Accounting',
    badge: 'Finance',
    suggestedAgentRole: 'accounting',
    defaultInitialMode: 'plan',
    inputHints: ['Financial statement (.xlsx)', 'P&L report (.pdf)'],
    recommendedModelProfileId: 'reasoning',
    recommendedModelReason: 'Structured financial statement parsing & variance computation',
    defaultTools: analyticsOnly,
  },
]

/** The icon of a project that names no template. */
export const noTemplateIcon = mdiFolderTable

/** A project's template: by its id when it has one (an unknown id gives none), else "blank". */
export function templateOf(templateId: string | null | undefined): ProjectTemplate | undefined {
  return projectTemplates.find((t) => t.id === (templateId || 'blank'))
}

export type BadgeStyle = 'executive' | 'finance' | 'marketing' | 'legal' | 'general'

/** The colour family of a badge, read from its text. */
export function badgeStyle(badge: string | null | undefined): BadgeStyle {
  const letters = (badge ?? '').toLowerCase().replace(/[^a-z]/g, '')
  if (letters.includes('executive')) return 'executive'
  if (['account', 'finance', 'tax'].some((w) => letters.includes(w))) return 'finance'
  if (['market', 'agency'].some((w) => letters.includes(w))) return 'marketing'
  if (['legal', 'doc'].some((w) => letters.includes(w))) return 'legal'
  return 'general'
}

export type ProjectCategory = 'executive' | 'finance' | 'media' | 'general'
export const projectCategories: readonly ProjectCategory[] = ['executive', 'finance', 'media', 'general']

/** The filter category of a project, from its template id. */
export function categoryOf(templateId: string | null | undefined): ProjectCategory {
  const id = templateId || 'blank'
  if (id === 'executive-command-center') return 'executive'
  if (['reconciliation', 'pnl', 'payroll', 'financial'].some((w) => id.includes(w))) return 'finance'
  if (id.includes('media')) return 'media'
  return 'general'
}
