import { reactive, ref } from 'vue'
import { ingestKnowledge } from '../api/memory'
import type { ChatMessage } from '../api/records'

/**
 * "Ingest Knowledge" under the answers of one chat: one answer at a time, each at most once for
 * as long as the chat lives.
 */
export function useKnowledgeActions(projectId: () => string, agentId: () => string | null | undefined) {
  const ingested = reactive(new Set<string>())
  const ingesting = ref<string | null>(null)

  async function ingest(messages: ChatMessage[], message: ChatMessage) {
    if (ingesting.value || ingested.has(message.id)) return
    const at = messages.findIndex((m) => m.id === message.id)
    const prompt = messages
      .slice(0, at < 0 ? 0 : at)
      .reverse()
      .find((m) => m.role === 'user')?.content
    ingesting.value = message.id
    try {
      await ingestKnowledge({ projectId: projectId(), agentId: agentId() ?? null, prompt: prompt || 'Domain Knowledge', content: message.content })
      ingested.add(message.id)
    } catch (e) {
      console.error('Failed to ingest knowledge:', e)
    } finally {
      ingesting.value = null
    }
  }

  return { ingested, ingesting, ingest }
}

export type KnowledgeActions = ReturnType<typeof useKnowledgeActions>
