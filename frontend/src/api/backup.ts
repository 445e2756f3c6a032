import { invoke } from '../bridge'
import type { MarketplaceExtension } from './records'

export const exportConversationMarkdown = (conversationId: string) =>
  invoke<string>('export_conversation_markdown', { conversationId })
export const exportConversationJson = (conversationId: string) =>
  invoke<string>('export_conversation_json', { conversationId })
/** Writes the conversation's document where the user chose; answers the path written. */
export const saveConversationExport = (conversationId: string, format: 'md' | 'json', targetPath: string) =>
  invoke<string>('save_conversation_export', { conversationId, format, targetPath })
/** The path of the copy written. */
export const backupDatabase = (targetPath: string) => invoke<string>('backup_database', { targetPath })
export const restoreDatabase = (sourcePath: string) => invoke<boolean>('restore_database', { sourcePath })
/** The ids of the conversations imported. */
export const importChatgptConversations = (jsonContent: string, agentId?: string | null) =>
  invoke<string[]>('import_chatgpt_conversations', { jsonContent, agentId: agentId ?? null })
export const listMarketplaceExtensions = () => invoke<MarketplaceExtension[]>('list_marketplace_extensions')
