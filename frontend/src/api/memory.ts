import { invoke } from '../bridge'
import type { IngestKnowledgeResult, MemoryRecord, MemorySearchHit } from './records'

export const listMemories = () => invoke<MemoryRecord[]>('list_memories')
export const upsertMemory = (request: Record<string, unknown>) => invoke<null>('upsert_memory', { request })
export const deleteMemory = (key: string) => invoke<null>('delete_memory', { key })
export const searchMemories = (query: string, limit?: number | null, minScore?: number | null) =>
  invoke<MemorySearchHit[]>('search_memories', { query, limit: limit ?? null, minScore: minScore ?? null })
/** How many entries were removed. */
export const clearAgentMemories = (agentId: string) => invoke<number>('clear_agent_memories', { agentId })
/** How many entries were removed. */
export const clearAllMemories = () => invoke<number>('clear_all_memories')
export const countProjectMemories = (projectId: string) => invoke<number>('count_project_memories', { projectId })
export const ingestKnowledge = (request: Record<string, unknown>) =>
  invoke<IngestKnowledgeResult>('ingest_knowledge', { request })
