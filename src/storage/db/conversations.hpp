#pragma once

// Conversations and their stored chat messages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_written.hpp"
#include "models/runs.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::models {
struct ImportedConversation;
}

namespace zept::storage::db::conversations {

// Inserts the conversation, or refreshes a stored one: the update time takes the new value, and
// agent, project and title take the new values where the record has them (a record that leaves
// one absent keeps the stored one). The creation time stays.
Result<void> upsert_conversation(Database& database,
                                 const zept::models::ConversationRecord& conversation);
Result<std::optional<zept::models::ConversationRecord>> get_conversation(Database& database,
                                                                         std::string_view id);
// The lists come most recently updated first.
Result<std::vector<zept::models::ConversationRecord>> list_conversations(Database& database);
Result<std::vector<zept::models::ConversationRecord>> list_conversations_by_agent(
    Database& database, std::string_view agent_id);
// Only the conversation's own project counts.
Result<std::vector<zept::models::ConversationRecord>> list_conversations_by_project(
    Database& database, std::string_view project_id);
// Sets the title and stamps the update time with the current time.
Result<void> rename_conversation(Database& database, std::string_view id, std::string_view title);
// Deletes the conversation with its messages and its runs (and their events) together.
Result<void> delete_conversation(Database& database, std::string_view id);

Result<void> insert_message(Database& database, const zept::models::MessageRecord& message);
// The conversation's messages oldest first; messages of the same time in the order they were
// stored.
Result<std::vector<zept::models::MessageRecord>> list_messages(Database& database,
                                                               std::string_view conversation_id);
// Hands the records of list_messages, in its order, to `visit` one at a time, as their rows are
// read: the record is the same object each time, and `visit` may take its texts. The database is
// held meanwhile, so `visit` only looks at the record. `count`, when given, first learns how many
// there are.
Result<void> visit_messages(Database& database, std::string_view conversation_id,
                            const std::function<void(zept::models::MessageRecord&)>& visit,
                            const std::function<void(std::size_t)>& count = {});
// A stored message without its texts: which it is, and whose words.
struct MessageHead {
  std::string id;
  zept::models::MessageRole role = zept::models::MessageRole::User;
};
// The conversation's messages in the order of list_messages, as their heads.
Result<std::vector<MessageHead>> list_message_heads(Database& database,
                                                    std::string_view conversation_id);
// Hands the content of each message named to `visit`, with its id, in the order named; a name
// with no message is passed over. The database is held meanwhile, as in visit_messages.
Result<void> visit_message_contents(
    Database& database, const std::vector<std::string>& ids,
    const std::function<void(const std::string& id, std::string& content)>& visit);
// The JSON text of list_messages's records, written from the rows as they are read: the same
// text, without a list of records made first.
Result<json::Written> list_messages_json(Database& database, std::string_view conversation_id);
// One page of the conversation's messages, in the order of list_messages: the last `limit` of
// those stored before the message `before`, or of all of them when there is no cursor. A cursor
// that names no message of the conversation is not found.
Result<std::vector<zept::models::MessageRecord>> list_messages_page(
    Database& database, std::string_view conversation_id, const std::optional<std::string>& before,
    std::int64_t limit);
Result<void> clear_messages(Database& database, std::string_view conversation_id);

// Stores one conversation with all of its messages, or nothing when any of them fails.
Result<void> import_conversation(Database& database,
                                 const zept::models::ConversationRecord& conversation,
                                 std::span<const zept::models::MessageRecord> messages);

// Stores every conversation with its messages in one transaction: all of them, or nothing when
// any row fails, so that a failed import leaves nothing that a second attempt would duplicate.
Result<void> import_conversations(Database& database,
                                  std::span<const zept::models::ImportedConversation> imported);

// Imports the JSON text of a chat export and returns the ids of the new conversations, one per
// item in the order of the file. A defective text stores nothing ("Invalid ChatGPT export JSON:
// ..."). The whole import is one transaction: a storage failure ends it with that
// failure and stores nothing.
Result<std::vector<std::string>> import_chatgpt_conversations(
    Database& database, std::string_view json_text, const std::optional<std::string>& agent_id);

// Row decoders; the columns are those the access functions above select, in their order.
Result<zept::models::ConversationRecord> map_conversation_row(const sqlite::Row& row);
Result<zept::models::MessageRecord> map_message_row(const sqlite::Row& row);

}  // namespace zept::storage::db::conversations
