#pragma once

// A conversation's stored history as a run sends it and as the meter counts it, read without
// holding a long session's answers whole. A stored message never changes, so what the history
// needs of a message older than the newest few (its estimate and its summary line) is kept by id
// for the life of the process: each answer is read and counted once, not at every run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "providers/chat.hpp"
#include "runtime/context_budget.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime::execution {

struct StoredHistory {
  std::vector<providers::ChatMessage> messages;
  // The summary that took the older messages' place, when they were compacted.
  std::optional<std::string> summary;
};

// What compact_history leaves of the conversation's stored messages, oldest first: each as its
// role's text and its content, without a tool call id.
Result<StoredHistory> load_stored_history(storage::db::Database& database,
                                          std::string_view conversation_id,
                                          const ContextBudget& budget = {});

// The sum of estimate_message_tokens over the conversation's stored messages.
Result<std::uint64_t> stored_history_tokens(storage::db::Database& database,
                                            std::string_view conversation_id);

}  // namespace zept::runtime::execution
