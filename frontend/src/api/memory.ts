import { invoke } from '../bridge'

export const listMemories = <T = unknown>() => invoke<T>('list_memories')
export const upsertMemory = <T = unknown>(request: Record<string, unknown>) => invoke<T>('upsert_memory', { request })
export const deleteMemory = <T = unknown>(key: string) => invoke<T>('delete_memory', { key })
export const searchMemories = <T = unknown>(query: string, limit?: number | null, minScore?: number | null) =>
  invoke<T>('search_memories', { query, limit: limit ?? null, minScore: minScore ?? null })
export const clearAgentMemories = <T = unknown>(agentId: string) => invoke<T>('clear_agent_memories', { agentId })
export const clearAllMemories = <T = unknown>() => invoke<T>('clear_all_memories')
export const countProjectMemories = <T = unknown>(projectId: string) =>
  invoke<T>('count_project_memories', { projectId })
export const ingestKnowledge = <T = unknown>(request: Record<string, unknown>) =>
  invoke<T>('ingest_knowledge', { request })
