import { invoke } from '../bridge'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
  filters?: DialogFilter[]
  defaultPath?: string
}

/**
 * The native folder or file chooser. Resolves to the chosen path, or null
 * when the user cancels. The options are frozen so that nothing changes them
 * while the dialog is open.
 */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const frozen = Object.freeze({ ...options })
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options: frozen })
  return chosen ?? null
}

/**
 * The native save dialog, starting on `defaultPath` (a folder and a file name). Resolves to the
 * chosen path, or null when the user cancels; the dialog itself asks before replacing a file.
 */
export async function saveDialog(options: Omit<OpenDialogOptions, 'directory' | 'multiple'> = {}): Promise<string | null> {
  const frozen = Object.freeze({ ...options })
  const chosen = await invoke<string | null>('plugin:dialog|save', { options: frozen })
  return chosen ?? null
}
