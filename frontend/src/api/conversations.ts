import { invoke } from '../bridge'
import type { ChatMessage, ConversationRecord, ResetSessionResult } from './records'

/** A page of a conversation: its last `limit` messages before the message `before` (all when left out). */
export interface MessagePage {
  limit: number
  before?: string
}
/** The conversation's messages, oldest first; with a page, only that page of them. */
export const getConversationMessages = (conversationId: string, page?: MessagePage) =>
  invoke<ChatMessage[]>('get_conversation_messages', { conversationId, ...page })
/** Every stored conversation, those of projects and those outside any (an import's). */
export const listConversations = () => invoke<ConversationRecord[]>('list_conversations')
export const renameConversation = (conversationId: string, title: string) =>
  invoke<boolean>('rename_conversation', { conversationId, title })
export const deleteConversation = (conversationId: string) => invoke<boolean>('delete_conversation', { conversationId })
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
