import { invoke } from '../bridge'

/** A page of a conversation: its last `limit` messages before the message `before` (all when left out). */
export interface MessagePage {
  limit: number
  before?: string
}
/** The conversation's messages, oldest first; with a page, only that page of them. */
export const getConversationMessages = <T = unknown>(conversationId: string, page?: MessagePage) =>
  invoke<T>('get_conversation_messages', { conversationId, ...page })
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
