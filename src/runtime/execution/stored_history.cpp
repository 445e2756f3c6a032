#include "runtime/execution/stored_history.hpp"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"

namespace zept::runtime::execution {

namespace db = storage::db;

namespace {

struct MessageFacts {
  std::uint64_t tokens = 0;
  std::string line;
};

// A cache about to pass this many messages (a few MB of summary lines) is emptied first.
constexpr std::size_t k_kept_facts = 20'000;

// By database and message id: ids are random and never reused, but a process (a test) may open
// more than one database.
class FactsCache {
 public:
  std::optional<MessageFacts> find(const db::Database& database, const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_facts.find(key(database, id));
    if (found == m_facts.end())
      return std::nullopt;
    return found->second;
  }
  void keep(const db::Database& database, const std::string& id, const MessageFacts& facts) {
    std::lock_guard lock(m_mutex);
    if (m_facts.size() >= k_kept_facts)
      m_facts.clear();
    m_facts.insert_or_assign(key(database, id), facts);
  }

 private:
  static std::string key(const db::Database& database, const std::string& id) {
    std::string key = database.path();
    key += '\0';
    key += id;
    return key;
  }

  std::mutex m_mutex;
  std::unordered_map<std::string, MessageFacts> m_facts;
};

FactsCache& facts_cache() {
  static FactsCache cache;
  return cache;
}

providers::ChatMessage chat_message(models::MessageRole role, std::string content) {
  return {std::string(json::to_text(role)), std::move(content), std::nullopt, std::nullopt};
}

// A stored message as the history knows it: its facts always, its whole text when it was read.
struct Entry {
  std::optional<MessageFacts> facts;
  std::optional<providers::ChatMessage> whole;
};

// The facts of every message from the cache or from its text; the messages from `whole_from` on
// are read whole whatever the cache holds. False when a message went while it was being read.
Result<bool> read_entries(db::Database& database,
                          const std::vector<db::conversations::MessageHead>& heads,
                          std::size_t whole_from, std::vector<Entry>& entries) {
  entries.assign(heads.size(), Entry{});
  std::vector<std::string> unread;
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (i < whole_from)
      entries[i].facts = facts_cache().find(database, heads[i].id);
    if (!entries[i].facts) {
      unread.push_back(heads[i].id);
      position.emplace(heads[i].id, i);
    }
  }
  ZEPT_TRY(db::conversations::visit_message_contents(
      database, unread, [&](const std::string& id, std::string& content) {
        const std::size_t i = position.at(id);
        auto message = chat_message(heads[i].role, std::move(content));
        MessageFacts facts{estimate_message_tokens(message), history_summary_line(message)};
        facts_cache().keep(database, id, facts);
        entries[i].facts = std::move(facts);
        if (i >= whole_from)
          entries[i].whole = std::move(message);
      }));
  for (const auto& entry : entries) {
    if (!entry.facts)
      return false;
  }
  return true;
}

// Every message whole, compacted as compact_history does it: the way for a history that is
// not compacted (within both limits, or no longer than the newest few), which is small, and for
// one that changed while it was read.
Result<StoredHistory> read_whole(db::Database& database, std::string_view conversation_id,
                                 const ContextBudget& budget) {
  StoredHistory history;
  auto stored = ZEPT_TRY(db::conversations::list_messages(database, conversation_id));
  history.messages.reserve(stored.size());
  for (auto& message : stored)
    history.messages.push_back(chat_message(message.role, std::move(message.content)));
  history.summary = compact_history(history.messages, budget);
  return history;
}

}  // namespace

Result<StoredHistory> load_stored_history(db::Database& database, std::string_view conversation_id,
                                          const ContextBudget& budget) {
  const auto heads = ZEPT_TRY(db::conversations::list_message_heads(database, conversation_id));
  const std::size_t count = heads.size();
  const std::size_t whole_from = count > budget.keep_recent ? count - budget.keep_recent : 0;
  std::vector<Entry> entries;
  if (!ZEPT_TRY(read_entries(database, heads, whole_from, entries)))
    return read_whole(database, conversation_id, budget);

  std::uint64_t total = 0;
  for (const auto& entry : entries)
    total += entry.facts->tokens;
  if (!needs_compaction(total, count, budget))
    return read_whole(database, conversation_id, budget);

  std::vector<std::string_view> roles;
  roles.reserve(count);
  for (const auto& head : heads)
    roles.push_back(json::to_text(head.role));
  const std::size_t split = compaction_split(roles, budget);
  std::string lines;
  for (std::size_t i = 0; i < split; ++i)
    lines += entries[i].facts->line;
  StoredHistory history;
  history.summary = history_summary(lines);
  history.messages.reserve(count - split + 1);
  history.messages.push_back({"system", *history.summary, std::nullopt, std::nullopt});
  for (std::size_t i = split; i < count; ++i)
    history.messages.push_back(std::move(*entries[i].whole));
  return history;
}

Result<std::uint64_t> stored_history_tokens(db::Database& database,
                                            std::string_view conversation_id) {
  const auto heads = ZEPT_TRY(db::conversations::list_message_heads(database, conversation_id));
  std::vector<Entry> entries;
  // A message that went while the history was read is simply not counted.
  (void)ZEPT_TRY(read_entries(database, heads, heads.size(), entries));
  std::uint64_t total = 0;
  for (const auto& entry : entries)
    total += entry.facts ? entry.facts->tokens : 0;
  return total;
}

}  // namespace zept::runtime::execution
