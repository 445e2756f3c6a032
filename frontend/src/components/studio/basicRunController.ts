// A plain run controller for the chat: it sends the task, waits for the
// run's record and appends the answer. It has the shape of the full run
// controller (streamed steps, questions, resuming after a reload), which
// takes its place; until then a run's progress shows only when it ends.
import { onScopeDispose, ref } from 'vue'
import { cancelAgentRun, getActiveRun, startAgentRun } from '../../api/commands'
import { errorText } from '../../bridge'

export interface ChatMessage {
  id: string
  role: 'user' | 'assistant' | string
  content: string
  streaming?: boolean
  metadata?: unknown
}

export interface RunRecord {
  id: string
  status: string
  output?: string | null
  error?: string | null
}

export interface StartRunRequest {
  agentId: string
  projectId: string
  input: string
  conversationId?: string
  modelProfileId: string
  contextPaths: string[]
  systemPromptOverride: string
  agentMode: string
}

export function useBasicRunController() {
  const messages = ref<ChatMessage[]>([])
  const isRunning = ref(false)
  const status = ref('idle')
  const error = ref('')
  const runId = ref<string | null>(null)
  /** Whole seconds since the run in progress started. */
  const elapsed = ref(0)
  let ticker: ReturnType<typeof setInterval> | undefined
  const stopTicker = () => {
    clearInterval(ticker)
    ticker = undefined
  }
  onScopeDispose(stopTicker)

  function setMessages(list: ChatMessage[]) {
    messages.value = list
    error.value = ''
    status.value = 'idle'
  }

  function clearMessages() {
    setMessages([])
  }

  async function start(request: StartRunRequest): Promise<RunRecord | null> {
    if (isRunning.value) return null
    const stamp = Date.now()
    messages.value = [...messages.value, { id: `user-${stamp}`, role: 'user', content: request.input }]
    isRunning.value = true
    status.value = 'running'
    error.value = ''
    elapsed.value = 0
    ticker = setInterval(() => (elapsed.value = Math.floor((Date.now() - stamp) / 1000)), 1000)
    try {
      const record = await startAgentRun<RunRecord>(request as unknown as Record<string, unknown>)
      runId.value = record.id
      if (record.output) {
        messages.value = [...messages.value, { id: `out-${record.id}`, role: 'assistant', content: record.output }]
      }
      if (record.error) error.value = record.error
      status.value = record.status
      return record
    } catch (e) {
      error.value = errorText(e)
      status.value = 'failed'
      throw e
    } finally {
      stopTicker()
      isRunning.value = false
    }
  }

  async function cancel() {
    if (runId.value) await cancelAgentRun(runId.value).catch(() => undefined)
  }

  /** Marks the chat as busy while the back end still runs a task of this session. */
  async function syncActiveRun(conversationId: string, projectId: string) {
    const active = await getActiveRun<RunRecord | null>(conversationId, projectId)
    if (active && !isRunning.value) {
      runId.value = active.id
      status.value = active.status
    }
  }

  return { messages, isRunning, status, error, runId, elapsed, start, cancel, setMessages, clearMessages, syncActiveRun }
}

export type RunController = ReturnType<typeof useBasicRunController>
