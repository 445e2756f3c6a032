import { shallowRef } from 'vue'
import { openDialog, saveDialog, type DialogFilter } from '../api/dialog'

/** What the app's own question dialog shows: a title, the question, and the answering button. */
export interface AskOptions {
  title: string
  message: string
  /** The button that agrees; the other one cancels. */
  confirmText: string
  /** The agreeing button warns (a deletion, a replacement). */
  danger?: boolean
  /** A text to type, with its label and the text it starts with (a prompt rather than a question). */
  input?: { label: string; value?: string }
  /** Only something to read (a failure, a refusal): the one button closes it, there is nothing to cancel. */
  notice?: boolean
}

interface Pending extends AskOptions {
  answer: (value: string | null) => void
}

// One question at a time for the whole page: the dialog of the frame shows it.
const pending = shallowRef<Pending | null>(null)

/**
 * Asks through the app's own dialog (never the web engine's bare prompts). Resolves with the
 * typed text (the empty text for a question without a field) once agreed, or null on cancel.
 * A question asked while another is open cancels the earlier one.
 */
export function ask(options: AskOptions): Promise<string | null> {
  pending.value?.answer(null)
  return new Promise((resolve) => {
    const entry: Pending = {
      ...options,
      answer: (value) => {
        if (pending.value === entry) pending.value = null
        resolve(value)
      },
    }
    pending.value = entry
  })
}

/** A yes-or-no question: true once agreed. */
export const confirmAsk = async (options: Omit<AskOptions, 'input'>) => (await ask(options)) !== null

/** Something to read before going on, in place of the engine's bare alert; resolves once closed. */
export async function tell(options: { title: string; message: string; confirmText?: string }): Promise<void> {
  await ask({ ...options, confirmText: options.confirmText ?? '', notice: true })
}

/** The question the dialog shows, for the dialog itself. */
export const useAskDialog = () => ({ pending })

export interface PathQuestion {
  /** An existing file to open, or a file to write. */
  mode: 'open' | 'save'
  title: string
  defaultPath?: string
  filters?: DialogFilter[]
  /** The app's own dialog where the desktop has no chooser (a browser page): its field and button. */
  label: string
  confirmText: string
}

/**
 * A path chosen in the desktop's file chooser or save dialog; where the page has none (a browser
 * tab of the bridge answers the chooser's command with a refusal), the path is typed in the app's
 * own dialog. Null when the user cancels.
 */
export async function askPath(q: PathQuestion): Promise<string | null> {
  try {
    if (q.mode === 'save') return await saveDialog({ title: q.title, defaultPath: q.defaultPath, filters: q.filters })
    const chosen = await openDialog({ title: q.title, defaultPath: q.defaultPath, filters: q.filters, multiple: false })
    return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null
  } catch {
    return ask({ title: q.title, message: '', confirmText: q.confirmText, input: { label: q.label, value: q.defaultPath ?? '' } })
  }
}
