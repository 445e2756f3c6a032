import { invoke } from '../bridge'

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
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
