import { computed, reactive } from 'vue'
import { errorText, listen, type UnlistenFn } from '../bridge'
import { confirmPermission } from '../api/commands'
import { cut } from '../lib/agent/types'
import type { PermissionRequest } from '../api/records'

/**
 * Requests wait in arrival order and are shown one at a time, so that a
 * second request never hides the first: a run whose request got no answer
 * would wait for ever. An answer of `false` from the back end means the
 * request is no longer pending (its run ended); it leaves the queue as well.
 */
export function createPermissionQueue(confirm: (requestId: string, allow: boolean) => Promise<unknown>) {
  const state = reactive({ queue: [] as PermissionRequest[], resolving: false, error: '' })
  const pending = computed(() => state.queue[0] ?? null)

  function push(request: PermissionRequest) {
    if (state.queue.some((r) => r.requestId === request.requestId)) return
    state.queue.push(request)
  }

  async function answer(allow: boolean): Promise<boolean> {
    const request = state.queue[0]
    if (!request || state.resolving) return false
    state.resolving = true
    state.error = ''
    try {
      await confirm(request.requestId, allow)
      const at = state.queue.indexOf(request)
      if (at >= 0) state.queue.splice(at, 1)
      return true
    } catch (e) {
      state.error = errorText(e)
      return false
    } finally {
      state.resolving = false
    }
  }

  return { state, pending, push, allow: () => answer(true), deny: () => answer(false) }
}

let pageQueue: ReturnType<typeof createPermissionQueue> | null = null
let subscription: UnlistenFn | null = null

/**
 * The page's one queue of permission requests and its one subscription. The queue is the
 * dialog's only source: it is open while a request waits, on the first of them.
 */
export function usePermissionPrompt() {
  pageQueue ??= createPermissionQueue((requestId, allow) => confirmPermission(requestId, allow))
  const queue = pageQueue
  function subscribe() {
    if (subscription) return
    subscription = listen<PermissionRequest>('permission:request', (event) => {
      const p = event.payload
      if (!p || typeof p.requestId !== 'string') return
      queue.push(p)
    })
  }
  return {
    pending: queue.pending,
    resolving: computed(() => queue.state.resolving),
    error: computed(() => queue.state.error),
    count: computed(() => queue.state.queue.length),
    allow: () => queue.allow(),
    deny: () => queue.deny(),
    subscribe,
  }
}

/** Arguments as two-space JSON, or their plain string form when they have none. */
export function formatPermissionArgs(args: unknown): string {
  try {
    const text = JSON.stringify(args, null, 2)
    if (text !== undefined) return text
  } catch {
    // Cycles or BigInt: fall through to the string form.
  }
  return String(args)
}

/**
 * How the dialog names a run: by its task (the first line of its input, cut to 80 characters),
 * which the user recognises; by its id only when the task is not known.
 */
export function runTitle(input: string | null | undefined, runId: string): string {
  const line = (input ?? '').split('\n').map((l) => l.trim()).find(Boolean)
  return line ? cut(line, 80) : runId
}
