import { invoke } from '../bridge'

export const exportConversationMarkdown = (conversationId: string) =>
  invoke<string>('export_conversation_markdown', { conversationId })
export const exportConversationJson = (conversationId: string) =>
  invoke<string>('export_conversation_json', { conversationId })
export const backupDatabase = <T = unknown>(targetPath: string) => invoke<T>('backup_database', { targetPath })
export const restoreDatabase = <T = unknown>(sourcePath: string) => invoke<T>('restore_database', { sourcePath })
export const importChatgptConversations = <T = unknown>(jsonContent: string, agentId?: string | null) =>
  invoke<T>('import_chatgpt_conversations', { jsonContent, agentId: agentId ?? null })
export const listMarketplaceExtensions = <T = unknown>() => invoke<T>('list_marketplace_extensions')
