// How a tool call is described to the user: the tray's card (title, summary, icon, colour) and
// the one-line status of the run in progress.
import {
  mdiBookSearchOutline,
  mdiCalculatorVariantOutline,
  mdiChatQuestionOutline,
  mdiDatabaseImportOutline,
  mdiDatabaseSearchOutline,
  mdiFileEyeOutline,
  mdiFilePdfBox,
  mdiFileEditOutline,
  mdiScaleBalance,
  mdiTableEye,
  mdiWeb,
  mdiWrench,
} from './icons'
import { projectRelativePath } from '../fileNames'
import { builtinTool, type ToolCard } from './builtinTools'
import { asObject, cut, textOf as text, type Say } from './types'

export type AccountingKind = 'load' | 'query' | 'reconcile'

export interface ToolDescription {
  icon: string
  color: string
  title: string
  summary: string
  isAccounting?: boolean
  kind?: AccountingKind
  /** The SQL of a calculation, the table and file of a load, the two tables of a reconciliation. */
  details?: Record<string, string>
}

/** Arguments as an object: JSON text is read, anything else gives an empty object. */
export const argumentsOf = asObject


const ACCOUNTING_COLOR = '#10b981'

/** The card of a call: a built-in tool's own (the table of builtinTools.ts), else by its words. */
export function cardOf(name: string): ToolCard {
  const n = (name || '').toLowerCase()
  return builtinTool(n)?.card ?? cardByWords(n)
}

/** The card chosen by the words of a lower-case name (an MCP tool's), tested in a fixed order. */
export function cardByWords(n: string): ToolCard {
  const has = (...needles: string[]) => needles.some((x) => n.includes(x))
  if (n === 'excel_read') return 'sheet'
  if (has('pdf_read')) return 'pdfRead'
  if (has('pdf_generate')) return 'pdfGenerate'
  if (has('read', 'glob')) return 'fileRead'
  if (has('write')) return 'fileWrite'
  if (has('search')) return 'webSearch'
  if (has('fetch')) return 'webFetch'
  if (has('accounting_load_file', 'calc.load')) return 'accountingLoad'
  if (has('accounting_sql_query', 'calc.sql_query') || n === 'sql_query') return 'accountingQuery'
  if (has('accounting_reconcile_sheets', 'calc.reconcile') || n === 'reconcile_sheets') return 'accountingReconcile'
  if (has('math')) return 'math'
  if (has('ask_user', 'question')) return 'question'
  return 'generic'
}

/**
 * The tray's description of one call. The paths of the call (the run anchors them at the
 * project's folder) are shown relative to `root`, when known.
 */
export function describeTool(name: string, rawArgs: unknown, say: Say, root?: string | null): ToolDescription {
  const a = argumentsOf(rawArgs)
  const shown = (v: unknown) => {
    const path = text(v)
    return path == null ? path : projectRelativePath(path, root)
  }
  const location = shown(a.path) ?? shown(a.directory) ?? shown(a.targetFile)
  switch (cardOf(name)) {
    case 'sheet': {
      const sheet = text(a.sheet)
      const summary = location ? location + (sheet ? ` [${say('tool_sheet', undefined, { sheet })}]` : '') : say('tool_reading_sheet')
      return { icon: mdiTableEye, color: '#16a34a', title: say('tool_explored_sheet'), summary }
    }
    case 'pdfRead':
      return { icon: mdiFilePdfBox, color: '#ef4444', title: say('tool_explored_pdf'), summary: location ? say('tool_read', undefined, { path: location }) : say('tool_parsing_pdf') }
    case 'pdfGenerate': {
      const summary = location ? say('tool_exported', undefined, { path: location }) : say('tool_compiling_pdf')
      return { icon: mdiFilePdfBox, color: '#ef4444', title: say('tool_compiled_pdf'), summary }
    }
    case 'fileRead':
      return { icon: mdiFileEyeOutline, color: '#3b82f6', title: say('tool_explored_file'), summary: location ?? say('tool_reading_file') }
    case 'fileWrite':
      return { icon: mdiFileEditOutline, color: '#f59e0b', title: say('tool_wrote_file'), summary: location ?? say('tool_saving_file') }
    case 'webSearch': {
      const q = text(a.query)
      return { icon: mdiBookSearchOutline, color: '#0ea5e9', title: say('tool_web_search'), summary: q ? `"${q}"` : say('tool_searching_web') }
    }
    case 'webFetch':
      return { icon: mdiWeb, color: '#06b6d4', title: say('tool_web_request'), summary: text(a.url) ?? say('tool_fetching_page') }
    case 'accountingLoad': {
      const file = shown(a.file_path) ?? location
      const table = text(a.table_name)
      const summary = file
        ? table
          ? say('tool_loaded_into', undefined, { file, table })
          : say('tool_loaded', undefined, { file })
        : say('tool_loaded_tabular')
      const details: Record<string, string> = {}
      if (file) details.file = file
      if (table) details.table = table
      return { icon: mdiDatabaseImportOutline, color: ACCOUNTING_COLOR, title: say('tool_ingestion'), summary, isAccounting: true, kind: 'load', details }
    }
    case 'accountingQuery': {
      const sql = text(a.sql) ?? text(a.query)
      return {
        icon: mdiDatabaseSearchOutline,
        color: ACCOUNTING_COLOR,
        title: say('tool_calculation'),
        summary: sql ? cut(sql, 80) : say('tool_sql_done'),
        isAccounting: true,
        kind: 'query',
        details: sql ? { sql } : {},
      }
    }
    case 'accountingReconcile': {
      const ta = text(a.table_a)
      const tb = text(a.table_b)
      return {
        icon: mdiScaleBalance,
        color: ACCOUNTING_COLOR,
        title: say('tool_reconciliation'),
        summary: ta && tb ? say('tool_reconciled', undefined, { a: ta, b: tb }) : say('tool_reconcile_done'),
        isAccounting: true,
        kind: 'reconcile',
        details: ta && tb ? { tableA: ta, tableB: tb } : {},
      }
    }
    case 'math':
      return { icon: mdiCalculatorVariantOutline, color: '#8b5cf6', title: say('tool_calculate'), summary: text(a.expression) ?? say('tool_math_check') }
    case 'question':
      return { icon: mdiChatQuestionOutline, color: '#ec4899', title: say('tool_clarification'), summary: text(a.question) ?? say('tool_prompted_user') }
    case 'generic':
      break
  }
  return {
    icon: mdiWrench,
    color: '#64748b',
    title: name,
    summary: location ?? text(a.url) ?? text(a.query) ?? say('tool_execution'),
  }
}
