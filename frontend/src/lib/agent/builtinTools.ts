// The built-in tools as the back end's table of them holds them (src/models/builtin_tools.cpp),
// for what the page draws before and beside any answer: the card of a call in the tray, the
// policy a tool has while nothing is stored, and what decides it in a project. One line per tool;
// the back end's tests/models/builtin_tools_test.cpp holds this table against that one, so a tool
// added there and not here (or the other way) fails the build's tests.

export type ToolCard =
  | 'fileRead'
  | 'fileWrite'
  | 'pdfRead'
  | 'pdfGenerate'
  | 'sheet'
  | 'webSearch'
  | 'webFetch'
  | 'math'
  | 'question'
  | 'accountingLoad'
  | 'accountingQuery'
  | 'accountingReconcile'
  | 'generic'

/** What decides the tool in a project: a project switch, its paths, nothing, or what is stored. */
export type InProject = 'web' | 'mcp' | 'shell' | 'files' | 'always' | 'stored'

export interface BuiltinTool {
  card: ToolCard
  policy: 'allow' | 'confirm' | 'deny'
  inProject: InProject
}

const builtinTools: Record<string, BuiltinTool> = {
  filesystem_read: { card: 'fileRead', policy: 'allow', inProject: 'files' },
  pdf_read: { card: 'pdfRead', policy: 'allow', inProject: 'files' },
  filesystem_glob: { card: 'fileRead', policy: 'allow', inProject: 'files' },
  filesystem_write: { card: 'fileWrite', policy: 'confirm', inProject: 'files' },
  shell_execute: { card: 'generic', policy: 'deny', inProject: 'shell' },
  web_search: { card: 'webSearch', policy: 'confirm', inProject: 'web' },
  web_fetch: { card: 'webFetch', policy: 'confirm', inProject: 'web' },
  knowledge_store: { card: 'generic', policy: 'allow', inProject: 'always' },
  knowledge_search: { card: 'webSearch', policy: 'allow', inProject: 'always' },
  ask_user: { card: 'question', policy: 'allow', inProject: 'always' },
  excel_read: { card: 'sheet', policy: 'allow', inProject: 'files' },
  pdf_generate: { card: 'pdfGenerate', policy: 'confirm', inProject: 'files' },
  math_calculate: { card: 'math', policy: 'allow', inProject: 'always' },
  system_time: { card: 'generic', policy: 'allow', inProject: 'always' },
  system_info: { card: 'generic', policy: 'allow', inProject: 'always' },
  accounting_load_file: { card: 'accountingLoad', policy: 'confirm', inProject: 'stored' },
  accounting_sql_query: { card: 'accountingQuery', policy: 'confirm', inProject: 'stored' },
  accounting_reconcile_sheets: { card: 'accountingReconcile', policy: 'confirm', inProject: 'stored' },
  ask_question: { card: 'question', policy: 'allow', inProject: 'always' },
}

/** The built-in tool of exactly that name (with "_"), if there is one. */
export function builtinTool(name: string): BuiltinTool | undefined {
  return Object.hasOwn(builtinTools, name) ? builtinTools[name] : undefined
}

/** Every built-in tool's name, in the back end's order. */
export const builtinToolNames = (): string[] => Object.keys(builtinTools)
