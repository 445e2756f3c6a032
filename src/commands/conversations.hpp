#pragma once

// Conversations and their messages, as the front end lists, creates, renames and empties them.

#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "base/json_written.hpp"
#include "models/runs.hpp"

namespace zept::commands {

// Deletes the conversation's messages (the conversation stays) unless `clear_messages` is false,
// and, when asked and a project is given, the project's memories.
Result<models::ResetSessionResult> reset_session(app::AppState& state,
                                                 const std::string& conversation_id,
                                                 const std::optional<std::string>& project_id,
                                                 bool clear_memory,
                                                 std::optional<bool> clear_messages);
// A new conversation without a project, titled "New Conversation" unless a title is given.
Result<models::ConversationRecord> create_conversation(app::AppState& state,
                                                       std::optional<std::string> agent_id,
                                                       std::optional<std::string> title);
Result<bool> rename_conversation(app::AppState& state, const std::string& conversation_id,
                                 const std::string& title);
// All of the conversation's messages; given a limit or a cursor (a message id), only the last
// `limit` of those before the cursor, oldest first, so a long conversation loads a page at a time.
// The answer is the records' JSON text, written as the rows are read.
Result<json::Written> get_conversation_messages(
    app::AppState& state, const std::string& conversation_id,
    std::optional<std::uint64_t> limit = std::nullopt,
    const std::optional<std::string>& before = std::nullopt);
Result<std::vector<models::ConversationRecord>> list_conversations_by_agent(
    app::AppState& state, const std::string& agent_id);

}  // namespace zept::commands
