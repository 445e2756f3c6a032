/*
 * Thin commands over the conversation storage: each works on the database held in the app state,
 * and ZEPT_TRY hands a storage failure straight back to the caller. What is decided here is small:
 * which parts of a session to clear, how a new record is filled in, and how a requested page size
 * becomes a row limit. The registration at the end ties the front end's argument names to the
 * function parameters, and wraps storage calls that need no function of their own in lambdas.
 */
#include "commands/conversations.hpp"

#include <limits>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "commands/register.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"
#include "storage/db/memory.hpp"

namespace zept::commands {

namespace conversations = storage::db::conversations;

Result<models::ResetSessionResult> reset_session(app::AppState& state,
                                                 const std::string& conversation_id,
                                                 const std::optional<std::string>& project_id,
                                                 bool clear_memory,
                                                 std::optional<bool> clear_messages) {
  // A caller that does not say deletes the messages, as every caller did; the clean-up dialog says.
  const bool clearing_messages = clear_messages.value_or(true);
  // Messages go first, so a failure here returns before any project memory is deleted.
  if (clearing_messages)
    ZEPT_TRY(conversations::clear_messages(*state.db, conversation_id));
  // The count starts at 0 and keeps that value when the memory step below is skipped.
  models::ResetSessionResult result{.cleared_messages = clearing_messages,
                                    .cleared_memories_count = 0};
  // Both conditions are needed: asking for memories to be cleared without naming a project deletes
  // none and is still a success.
  if (clear_memory && project_id) {
    result.cleared_memories_count =
        ZEPT_TRY(storage::db::memory::delete_project_memories(*state.db, *project_id));
  }
  return result;
}

Result<models::ConversationRecord> create_conversation(app::AppState& state,
                                                       std::optional<std::string> agent_id,
                                                       std::optional<std::string> title) {
  // Read once and used for both fields, so a new conversation has exactly equal creation and
  // update times.
  const Timestamp now = time::now();
  // The default title stands in for an absent title only; a title given as an empty string is kept
  // empty.
  models::ConversationRecord conversation{
      .id = uuid::v4(),
      .agent_id = std::move(agent_id),
      .project_id = std::nullopt,
      .title = title ? std::move(*title) : std::string("New Conversation"),
      .created_at = now,
      .updated_at = now,
  };
  // Stored before it is answered, so the caller gets an id only for a record whose write
  // succeeded.
  ZEPT_TRY(conversations::upsert_conversation(*state.db, conversation));
  return conversation;
}

Result<bool> rename_conversation(app::AppState& state, const std::string& conversation_id,
                                 const std::string& title) {
  ZEPT_TRY(conversations::rename_conversation(*state.db, conversation_id, title));
  return true;
}

Result<json::Written> get_conversation_messages(app::AppState& state,
                                                const std::string& conversation_id,
                                                std::optional<std::uint64_t> limit,
                                                const std::optional<std::string>& before) {
  // With neither bound the storage layer supplies the JSON text itself; the paged route below gets
  // records and turns them into text here, so both give the same answer type.
  if (!limit && !before)
    return conversations::list_messages_json(*state.db, conversation_id);
  // SQLite takes a negative limit for none; a limit past the largest it takes is none too.
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A limit of 50 stays 50 and 0 stays 0, while 2^63 would not fit the signed type and becomes -1.
  // A cursor without a limit also gives -1, which means every message before the cursor.
  const std::int64_t rows = limit && *limit <= largest ? static_cast<std::int64_t>(*limit) : -1;
  return json::Written{json::to_json_text(
      ZEPT_TRY(conversations::list_messages_page(*state.db, conversation_id, before, rows)))};
}

Result<std::vector<models::ConversationRecord>> list_conversations_by_agent(
    app::AppState& state, const std::string& agent_id) {
  return conversations::list_conversations_by_agent(*state.db, agent_id);
}

// The descriptors after k_state are matched to the function's parameters by position, so their
// order must follow the signature; the quoted names are what the front end sends.
void register_conversation_commands(app::CommandTable& table) {
  using namespace app;
  table.add("reset_session", RunsOn::Thread, [](Call& c) {
    c.run(reset_session, k_state, Arg<std::string>{"conversationId"}, Opt<std::string>{"projectId"},
          Arg<bool>{"clearMemory"}, Opt<bool>{"clearMessages"});
  });
  table.add("create_conversation", RunsOn::Thread, [](Call& c) {
    c.run(create_conversation, k_state, Opt<std::string>{"agentId"}, Opt<std::string>{"title"});
  });
  table.add("rename_conversation", RunsOn::Thread, [](Call& c) {
    c.run(rename_conversation, k_state, Arg<std::string>{"conversationId"},
          Arg<std::string>{"title"});
  });
  table.add("get_conversation_messages", RunsOn::Thread, [](Call& c) {
    c.run(get_conversation_messages, k_state, Arg<std::string>{"conversationId"},
          Opt<std::uint64_t>{"limit"}, Opt<std::string>{"before"});
  });
  table.add("list_conversations_by_agent", RunsOn::Thread, [](Call& c) {
    c.run(list_conversations_by_agent, k_state, Arg<std::string>{"agentId"});
  });
  table.add("list_conversations", RunsOn::Thread, [](Call& c) {
    // The lambda adapts a storage function that takes the database to the command form, which
    // takes the app state.
    c.run([](AppState& state) { return conversations::list_conversations(*state.db); }, k_state);
  });
  table.add("list_project_conversations", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& state, const std::string& project_id) {
          return conversations::list_conversations_by_project(*state.db, project_id);
        },
        k_state, Arg<std::string>{"projectId"});
  });
  // Both answer true on every success, also when the id named nothing.
  table.add("clear_conversation_messages", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& state, const std::string& id) -> Result<bool> {
          ZEPT_TRY(conversations::clear_messages(*state.db, id));
          return true;
        },
        k_state, Arg<std::string>{"conversationId"});
  });
  table.add("delete_conversation", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& state, const std::string& id) -> Result<bool> {
          ZEPT_TRY(conversations::delete_conversation(*state.db, id));
          return true;
        },
        k_state, Arg<std::string>{"conversationId"});
  });
}

}  // namespace zept::commands
