// A conversation's document written where the user chooses: the desktop's save dialog (the app's
// own where the page has none) proposes "<base>.md" or "<base>.json", the back end writes it, and
// the answer is the line that names where it went.
import { saveConversationExport } from '../api/backup'
import { errorText } from '../bridge'
import { askPath } from './useAskDialog'

type Translate = (key: string, params?: Record<string, unknown>) => string

/** "<project> - <session>", without a slash; "session" when both are blank. */
export function exportFileName(project: string, session: string, extension: string): string {
  const name = [project.trim(), session.trim()].filter(Boolean).join(' - ') || 'session'
  return name.replace(/[/\\]/g, '-') + extension
}

/** Null when the user cancelled; else whether it was written and the line to show. */
export async function exportConversation(
  conversationId: string,
  kind: 'md' | 'json',
  names: { project: string; session: string },
  t: Translate,
): Promise<{ ok: boolean; text: string } | null> {
  const extension = kind === 'md' ? '.md' : '.json'
  const path = await askPath({
    mode: 'save',
    title: t('studio_export_title'),
    defaultPath: exportFileName(names.project, names.session, extension),
    filters: [kind === 'md' ? { name: 'Markdown', extensions: ['md'] } : { name: 'JSON', extensions: ['json'] }],
    label: t('studio_export_path_label'),
    confirmText: t('studio_export_save'),
  })
  if (!path) return null
  try {
    const written = await saveConversationExport(conversationId, kind, path)
    return { ok: true, text: t('studio_export_done', { path: written }) }
  } catch (e) {
    return { ok: false, text: t('studio_export_failed', { error: errorText(e) }) }
  }
}
