// The sessions of one project's chat: their list, the one shown with its stored messages, and
// what the session menu does with them (open, create, delete, rename, export, reset), with the
// model profile each session was last run with.
import { computed, ref } from 'vue'
import { createProjectConversation, getRunEvents, listConversationRuns, listProjectConversations } from '../api/commands'
import { deleteConversation, getConversationMessages, renameConversation } from '../api/conversations'
import { readStorage, removeStorage, storageKeys, writeStorage } from '../stores/storage_keys'
import { interleavePastRuns, isPastRun, pastRunMessages } from '../lib/agent/pastRuns'
import type { ChatMessage, ConversationRecord } from '../api/records'
import { isFromPastRun } from '../lib/agent/runFold'
import { isObject, type Json } from '../lib/agent/types'
import type { AgentRunController } from './useAgentRun'
import { exportConversation } from './conversationExport'
import { ask, confirmAsk } from './useAskDialog'

/** Long sessions are loaded from their end a page at a time. */
const storedPage = 200
/**
 * The most messages the chat of a session keeps as its runs go on (about ten runs): a working
 * day's session of hundreds of long answers would otherwise hold all of them, and the page would
 * grow and slow with every run. Older ones are read back from the store when the reader asks.
 */
export const keptMessages = 20

export interface ChatSessionsOptions {
  projectId: string
  run: AgentRunController
  t: (key: string, params?: Record<string, unknown>) => string
  /** The project's name, which an exported session's file is named after. */
  projectName: () => string
  /** A session is opened: the model picker moves to the profile it was last run with (or none stored). */
  followProfile: (stored: string | undefined) => void
  /** A session's stored messages are shown anew: the list shows its end. */
  shown: () => Promise<void>
}

/** What a stored message keeps in the chat: no streaming state of its own. */
const keptOf = ({ id, role, content, metadata, createdAt }: ChatMessage): ChatMessage => ({ id, role, content, metadata, createdAt })
/** A message read from the store (the chat's own, made as a run went on, have no time). */
const isStored = (m: ChatMessage) => !!m.createdAt && !isFromPastRun(m)
const runOf = (m: ChatMessage) => (isObject(m.metadata) && typeof m.metadata.runId === 'string' ? m.metadata.runId : null)

/**
 * The stored messages before the run of `firstRun`, the earliest answer the chat keeps of those
 * it made itself: the page of the store's end, up to the task of that run's answer.
 */
function storedBeforeRun(page: ChatMessage[], firstRun: string): { older: ChatMessage[]; until?: string } | null {
  const at = page.findIndex((m) => m.role === 'assistant' && runOf(m) === firstRun)
  if (at < 0) return null
  const task = at > 0 && page[at - 1].role === 'user' ? at - 1 : at
  return { older: page.slice(0, task), until: page[task].createdAt }
}

/**
 * The runs of the session that ended without completing, each as its task and its answer so
 * far. A failure to read them leaves the stored messages to stand alone.
 */
async function loadPastRuns(conversationId: string): Promise<ChatMessage[][]> {
  try {
    const runs = ((await listConversationRuns(conversationId)) ?? []).filter(isPastRun)
    const events = await Promise.all(runs.map((r) => getRunEvents(r.id).then((list) => list ?? [], () => [])))
    return runs.map((r, i) => pastRunMessages(r, events[i]))
  } catch (e) {
    console.error('Failed to load the runs of the session:', e)
    return []
  }
}

/**
 * A session's title as drawn: a title the app gave ("Session 3", stored so) in the page's language,
 * any other as stored, and none as "Current Session".
 */
export function shownSessionTitle(title: string | null | undefined, t: ChatSessionsOptions['t']): string {
  if (!title) return t('studio_session_current')
  const given = /^Session (\d+)$/.exec(title)
  return given ? t('studio_session_numbered', { number: given[1] }) : title
}

export function useChatSessions({ projectId, run, t, projectName, followProfile, shown }: ChatSessionsOptions) {
  const sessions = ref<ConversationRecord[]>([])
  const selectedSessionId = ref<string | null>(null)
  const sessionMenuOpen = ref(false)
  const exportMenuOpen = ref(false)
  const resetOpen = ref(false)
  // Whether the stored conversation may hold messages before the first one loaded.
  const olderStored = ref(false)
  const loadingOlder = ref(false)
  // The session's runs that did not complete, put among the stored messages page by page.
  let pastRuns: ChatMessage[][] = []
  const selectedSession = computed(() => sessions.value.find((s) => s.id === selectedSessionId.value))
  const sessionTitle = computed(() => shownSessionTitle(selectedSession.value?.title, t))
  // The line after an export: where the file went, or why it did not.
  const exportNotice = ref<{ ok: boolean; text: string } | null>(null)

  function readSessionModels(): Record<string, string> {
    try {
      const parsed = JSON.parse(readStorage(() => localStorage, storageKeys.sessionModels(projectId)) ?? '{}')
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {}
    } catch {
      return {}
    }
  }
  const sessionModels = ref<Record<string, string>>(readSessionModels())

  // The loading, making or opening of the session shown, while any goes on. Each ends by showing
  // the session's messages anew, which would take away the message of a task sent meanwhile.
  const settling = new Set<Promise<unknown>>()
  function settle<A extends unknown[], T>(work: (...args: A) => Promise<T>) {
    return (...args: A): Promise<T> => {
      const p = work(...args)
      const done = () => void settling.delete(p)
      settling.add(p)
      p.then(done, done)
      return p
    }
  }

  /**
   * Sends a task in the session shown, once the session being loaded or made is there, so the
   * task keeps its message and runs in that session. Answers false, sending nothing, when the
   * session opened on a run still going. It answers once the task is sent, not when its run ends.
   */
  async function startInSession(request: Json): Promise<boolean> {
    while (settling.size > 0) await Promise.allSettled([...settling])
    if (run.isRunning.value) return false
    const id = selectedSessionId.value
    run.start({ ...request, ...(id ? { conversationId: id } : {}) }).catch((e) => console.error('Run error:', e))
    return true
  }

  /** The profile chosen for the session shown, kept for when it is opened again. */
  function rememberProfile(id: string) {
    if (!selectedSessionId.value) return
    sessionModels.value = { ...sessionModels.value, [selectedSessionId.value]: id }
    writeStorage(() => localStorage, storageKeys.sessionModels(projectId), JSON.stringify(sessionModels.value))
  }

  const loadSessions = settle(async () => {
    try {
      sessions.value = (await listProjectConversations(projectId)) ?? []
      if (sessions.value.length > 0) {
        if (!selectedSessionId.value) await openSession(sessions.value[0].id)
      } else {
        await createSession()
      }
    } catch (e) {
      console.error('Failed to load project sessions:', e)
    }
  })

  const openSession = settle(async (id: string) => {
    sessionMenuOpen.value = false
    selectedSessionId.value = id
    followProfile(sessionModels.value[id])
    try {
      const [list, past] = await Promise.all([getConversationMessages(id, { limit: storedPage }), loadPastRuns(id)])
      if (selectedSessionId.value !== id) return
      const stored = (list ?? []).map(keptOf)
      olderStored.value = stored.length === storedPage
      pastRuns = past
      // With older messages still stored, the runs before this page come with that page.
      run.setMessages(interleavePastRuns(stored, past, olderStored.value ? stored[0]?.createdAt : null))
      await shown()
      await run.syncActiveRun(id, projectId)
    } catch (e) {
      console.error('Failed to load conversation messages:', e)
    }
  })

  /**
   * The page before the first message loaded, put in front of the list. When the chat keeps only
   * messages of its own runs (it let go of the older ones), the page is the store's end up to the
   * first of those runs, and the session's runs that did not complete are read anew: some may
   * have ended in this window.
   */
  async function loadOlder() {
    const id = selectedSessionId.value
    const first = run.messages.value[0]
    if (!id || !first || loadingOlder.value) return
    loadingOlder.value = true
    try {
      const kept = run.messages.value
      const firstStored = kept.find((m) => !isFromPastRun(m))
      const live = !!firstStored && !isStored(firstStored)
      const firstRun = live ? kept.map(runOf).find((r) => r !== null) : undefined
      const before = firstStored && !live ? { before: firstStored.id } : {}
      const [got, past] = await Promise.all([
        getConversationMessages(id, { limit: storedPage, ...before }),
        live ? loadPastRuns(id) : null,
      ])
      const read = (got ?? []).map(keptOf)
      // A run not found in the store's end (its answer was not stored) leaves nothing to read.
      const found = firstRun ? storedBeforeRun(read, firstRun) : { older: read, until: first.createdAt }
      if (selectedSessionId.value !== id || run.messages.value[0]?.id !== first.id) return
      if (past) pastRuns = past
      const older = found?.older ?? []
      olderStored.value = !!found && read.length === storedPage
      const shown = new Set(run.messages.value.map((m) => m.id))
      const page = interleavePastRuns(older, pastRuns, olderStored.value ? older[0]?.createdAt : null, found?.until)
      run.messages.value = [...page.filter((m) => !shown.has(m.id)), ...run.messages.value]
    } catch (e) {
      console.error('Failed to load conversation messages:', e)
      olderStored.value = false
    } finally {
      loadingOlder.value = false
    }
  }

  /**
   * After a run, while the reader is at the end of the chat: the list lets go of its oldest
   * messages beyond `keptMessages`, from a task on, so that no answer stands without its task.
   * They stay in the store and come back with the page before.
   */
  function keepRecent() {
    const list = run.messages.value
    if (list.length <= keptMessages || run.isRunning.value) return
    let at = list.length - keptMessages
    while (at < list.length && list[at].role !== 'user') ++at
    if (at >= list.length) return
    run.messages.value = list.slice(at)
    olderStored.value = true
  }

  const createSession = settle(async () => {
    sessionMenuOpen.value = false
    try {
      const created = await createProjectConversation(projectId, `Session ${sessions.value.length + 1}`)
      sessions.value = [created, ...sessions.value]
      selectedSessionId.value = created.id
      run.clearMessages()
      olderStored.value = false
    } catch (e) {
      console.error('Failed to create new session:', e)
    }
  })

  async function removeSession(id: string) {
    sessionMenuOpen.value = false
    const title = shownSessionTitle(sessions.value.find((s) => s.id === id)?.title, t)
    const agreed = await confirmAsk({
      title: t('studio_session_delete_title', { title }),
      message: t('studio_session_delete'),
      confirmText: t('studio_session_delete_btn'),
      danger: true,
    })
    if (!agreed) return
    await removeConfirmed(id)
  }
  const removeConfirmed = settle(async (id: string) => {
    try {
      await deleteConversation(id)
      removeStorage(() => localStorage, storageKeys.composerDraft(projectId, id))
      sessions.value = sessions.value.filter((s) => s.id !== id)
      if (selectedSessionId.value === id) {
        selectedSessionId.value = null
        if (sessions.value.length > 0) await openSession(sessions.value[0].id)
        else await createSession()
      }
    } catch (e) {
      console.error('Failed to delete session:', e)
    }
  })

  async function renameSession() {
    const session = selectedSession.value
    if (!session) return
    const answer = (
      await ask({
        title: t('studio_session_rename_title'),
        message: '',
        confirmText: t('studio_session_rename_btn'),
        input: { label: t('studio_session_rename'), value: session.title || shownSessionTitle(session.title, t) },
      })
    )?.trim()
    if (!answer || answer === (session.title ?? '')) return
    try {
      await renameConversation(session.id, answer)
      session.title = answer
    } catch (e) {
      console.error('Failed to rename session:', e)
    }
  }

  async function exportSession(kind: 'md' | 'json') {
    exportMenuOpen.value = false
    const id = selectedSessionId.value
    if (!id) return
    const notice = await exportConversation(id, kind, { project: projectName(), session: sessionTitle.value }, t)
    if (notice) exportNotice.value = notice
  }

  const onResetCompleted = settle(async (result: { clearedMessages: boolean; newSessionId: string | null }) => {
    if (result.newSessionId) {
      selectedSessionId.value = null
      try {
        sessions.value = (await listProjectConversations(projectId)) ?? []
      } catch (e) {
        console.error('Failed to load project sessions:', e)
      }
      await openSession(result.newSessionId)
    } else if (result.clearedMessages) {
      run.clearMessages()
      olderStored.value = false
    }
  })

  return {
    sessions,
    selectedSessionId,
    selectedSession,
    sessionTitle,
    sessionMenuOpen,
    exportMenuOpen,
    exportNotice,
    resetOpen,
    olderStored,
    loadingOlder,
    rememberProfile,
    loadSessions,
    openSession,
    loadOlder,
    keepRecent,
    createSession,
    removeSession,
    renameSession,
    exportSession,
    onResetCompleted,
    startInSession,
  }
}

export type ChatSessions = ReturnType<typeof useChatSessions>
