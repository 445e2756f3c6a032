import { invoke } from '../bridge'

export const getConversationMessages = <T = unknown>(conversationId: string) =>
  invoke<T>('get_conversation_messages', { conversationId })
export const renameConversation = (conversationId: string, title: string) =>
  invoke<unknown>('rename_conversation', { conversationId, title })
export const deleteConversation = (conversationId: string) => invoke<unknown>('delete_conversation', { conversationId })
export interface ResetSessionResult {
  clearedMessages: boolean
  clearedMemoriesCount: number
}
export const resetSession = (
  conversationId: string,
  projectId: string | null,
  clearMemory: boolean,
  clearMessages: boolean,
) =>
  invoke<ResetSessionResult>('reset_session', {
    conversationId,
    ...(projectId ? { projectId } : {}),
    clearMemory,
    clearMessages,
  })
