// Every key the front end keeps in browser storage starts with "zept_".
// Local storage unless noted.
export const storageKeys = {
  themePreference: 'zept_theme_preference',
  languagePreference: 'zept_language_preference',
  autoCheckUpdates: 'zept_auto_check_updates',
  lastUpdateCheck: 'zept_last_update_check',
  discoveredModels: 'zept_discovered_models',
  projectsViewMode: 'zept_projects_view_mode',
  projectMode: (projectId: string) => `zept_project_mode_${projectId}`,
  sessionModels: (projectId: string) => `zept_proj_${projectId}_session_models`,
  /** The text written in a session's prompt and not sent yet. */
  composerDraft: (projectId: string, sessionId: string) => `zept_proj_${projectId}_draft_${sessionId}`,
  /** Session storage. */
  studioTabs: (projectId: string) => `zept_studio_tabs_${projectId}`,
  /** Session storage. */
  studioActiveTab: (projectId: string) => `zept_studio_active_tab_${projectId}`,
  /** Session storage. */
  sheetIndex: (relativePath: string) => `zept_sheet_idx_${relativePath}`,
} as const

/** Reads a key, treating any storage failure as "no value". */
export function readStorage(storage: () => Storage, key: string): string | null {
  try {
    return storage().getItem(key)
  } catch {
    return null
  }
}

/** Writes a key; a failed write is ignored. */
export function writeStorage(storage: () => Storage, key: string, value: string): void {
  try {
    storage().setItem(key, value)
  } catch {
    // Storage full or disabled: the value only lives for this page.
  }
}

/** Removes a key; a failure is ignored. */
export function removeStorage(storage: () => Storage, key: string): void {
  try {
    storage().removeItem(key)
  } catch {
    // Storage disabled: there is nothing to remove.
  }
}
