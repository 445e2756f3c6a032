import { computed, reactive, ref } from 'vue'
import { errorText, listen, type UnlistenFn } from '../bridge'
import { checkForUpdates, downloadAndInstallUpdate, restartApp } from '../api/commands'
import type { UpdateInfo, UpdateProgress } from '../api/records'
import { readStorage, storageKeys, writeStorage } from '../stores/storage_keys'

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'available'
  | 'up_to_date'
  | 'downloading'
  | 'ready_to_restart'
  | 'error'

const local = () => localStorage

// One update state for the whole page.
const state = reactive({
  status: 'idle' as UpdateStatus,
  updateInfo: null as UpdateInfo | null,
  progress: null as UpdateProgress | null,
  errorMessage: null as string | null,
  isModalOpen: false,
  lastCheckedAt: readStorage(local, storageKeys.lastUpdateCheck),
  // The time of a check that failed after the last successful one (kept for this run only), so
  // that a failed start-up check is shown as made.
  lastFailedAt: null as string | null,
})

const failure = (e: unknown, fallback: string) => errorText(e) || fallback

async function check(silent: boolean) {
  state.status = 'checking'
  state.errorMessage = null
  try {
    const info = await checkForUpdates()
    state.updateInfo = info
    state.lastCheckedAt = new Date().toISOString()
    state.lastFailedAt = null
    writeStorage(local, storageKeys.lastUpdateCheck, state.lastCheckedAt)
    if (info?.available) {
      state.status = 'available'
      state.isModalOpen = true
    } else {
      state.status = 'up_to_date'
    }
  } catch (e) {
    state.status = 'error'
    state.errorMessage = failure(e, 'Failed to check for updates')
    state.lastFailedAt = new Date().toISOString()
    if (!silent) state.isModalOpen = true
  }
}

async function startUpdate() {
  if (state.status === 'downloading') return
  state.status = 'downloading'
  state.errorMessage = null
  state.progress = { downloadedBytes: 0, totalBytes: null, percent: 0 }
  try {
    await downloadAndInstallUpdate()
    state.status = 'ready_to_restart'
  } catch (e) {
    state.status = 'error'
    state.errorMessage = failure(e, 'Failed to install update')
  }
}

async function restart() {
  try {
    await restartApp()
  } catch (e) {
    state.status = 'error'
    state.errorMessage = failure(e, 'Failed to restart application')
  }
}

function closeModal() {
  if (state.status !== 'downloading') state.isModalOpen = false
}

/** The state for tests, which start each case from the beginning. */
export function resetUpdaterState() {
  Object.assign(state, {
    status: 'idle',
    updateInfo: null,
    progress: null,
    errorMessage: null,
    isModalOpen: false,
    lastCheckedAt: readStorage(local, storageKeys.lastUpdateCheck),
    lastFailedAt: null,
  })
}

export function useUpdater() {
  const autoCheckEnabled = ref(readStorage(local, storageKeys.autoCheckUpdates) !== 'false')
  const unlisten: UnlistenFn[] = []

  function setupListeners() {
    try {
      unlisten.push(
        listen<UpdateProgress>('app:update-progress', (e) => {
          state.progress = e.payload
        }),
        listen('app:update-ready', () => {
          state.status = 'ready_to_restart'
        }),
      )
    } catch (e) {
      console.warn('Failed to initialize updater event listeners:', e)
    }
  }
  function cleanupListeners() {
    for (const u of unlisten.splice(0)) u()
  }
  function setAutoCheck(enabled: boolean) {
    autoCheckEnabled.value = enabled
    writeStorage(local, storageKeys.autoCheckUpdates, enabled ? 'true' : 'false')
  }

  return {
    state,
    autoCheckEnabled,
    isChecking: computed(() => state.status === 'checking'),
    isDownloading: computed(() => state.status === 'downloading'),
    isReadyToRestart: computed(() => state.status === 'ready_to_restart'),
    check,
    startUpdate,
    restart,
    closeModal,
    setAutoCheck,
    setupListeners,
    cleanupListeners,
  }
}

/**
 * The "Last checked" line of the update card: the last check of this run when it failed, marked
 * so, else the last successful one; `never` when there is none, the raw text when it is no date.
 */
export function lastCheckedText(
  s: { lastCheckedAt: string | null; lastFailedAt: string | null },
  never: string,
  format: (d: Date) => string = (d) => d.toLocaleString(),
  failed: (shown: string) => string = (shown) => `${shown} (failed)`,
): string {
  const raw = s.lastFailedAt ?? s.lastCheckedAt
  if (!raw) return never
  const d = new Date(raw)
  const shown = isNaN(d.getTime()) ? raw : format(d)
  return s.lastFailedAt ? failed(shown) : shown
}

/** Bytes as megabytes with one decimal. */
export const formatMegabytes = (bytes: number | null | undefined) =>
  bytes ? `${(bytes / 1048576).toFixed(1)} MB` : '0 MB'

/** The percentage rounded to a whole number, 0 when missing. */
export const formatPercent = (progress: UpdateProgress | null) => Math.round(progress?.percent || 0)

/**
 * Whether an error text is the back end's answer for a release manifest that every endpoint
 * answered 404 for. Other failures (an offline machine, a refused connection) may name the
 * manifest's address too, and are no unpublished release.
 */
export const isManifestMissing = (text: string | null) => !!text && text.startsWith('No release manifest (latest.json)')
