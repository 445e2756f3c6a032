/*
 * Adds messages to a run's history and turns run values into the JSON and text forms the loop
 * needs. The push helpers all end in MessageHistory::append; a tool result also goes into the
 * second list, so a tool message and its record are made in one place.
 */
#include "runtime/execution/messages.hpp"

#include <atomic>
#include <cmath>

#include "base/text.hpp"

namespace zept::runtime::execution {

MessageHistory::MessageHistory() : m_id(next_id()) {}

std::uint64_t MessageHistory::next_id() {
  // One counter for all histories, atomic because runs may create them on different threads. The
  // first id is 1, and a rewrite draws from the same counter, so an id is not reused.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void push_message(MessageHistory& history, std::string role, std::string content) {
  history.append({std::move(role), std::move(content), std::nullopt, std::nullopt});
}

void push_assistant_message(MessageHistory& history, std::string content,
                            std::optional<std::vector<models::ToolCall>> tool_calls) {
  history.append({"assistant", std::move(content), std::nullopt, std::move(tool_calls)});
}

void push_user_message(MessageHistory& history, std::string content) {
  push_message(history, "user", std::move(content));
}

void push_user_text(MessageHistory& history, std::string_view text) {
  push_message(history, "user", std::string(text));
}

void push_tool_result(MessageHistory& history, ToolResultRecord record) {
  // Reads `record` before the next line moves it away; the two lines cannot change places.
  history.append({"tool", json::dump(record.content), record.call_id, std::nullopt});
  history.append_result(std::move(record));
}

json::Value memory_hits_json(const std::vector<models::MemorySearchHit>& hits) {
  json::Value array = json::Value::array();
  for (const auto& hit : hits) {
    const double score = static_cast<double>(hit.score);
    array.push_back(
        {{"key", hit.key}, {"score", std::isfinite(score) ? json::Value(score) : json::Value()}});
  }
  return array;
}

json::Value permission_check_payload(std::string_view tool, std::string_view decision_text) {
  return {{"decision", text::to_lower_ascii(decision_text)}, {"tool", std::string(tool)}};
}

std::size_t character_count(std::string_view text) {
  return text::char_count(text);
}

std::optional<std::string> conversation_project(
    const std::optional<models::ConversationRecord>& conversation) {
  if (!conversation)
    return std::nullopt;
  return conversation->project_id;
}

std::string_view plan_path_cut(std::string_view text, std::size_t start) {
  if (start >= text.size())
    return {};
  // UTF-8 continuation bytes have the form 10xxxxxx. For "đ" (C4 91), a start at 1 moves to 2.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    ++start;
  const auto rest = text.substr(start);
  const auto md = rest.find(".md");
  // The 3 keeps ".md" itself: "plans/a.md now" gives "plans/a.md".
  return md == std::string_view::npos ? rest : rest.substr(0, md + 3);
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  auto name = path.filename().string();
  // A path that ends in a separator has an empty last component.
  if (name.empty() || !text::is_valid_utf8(name))
    return std::nullopt;
  return name;
}

}  // namespace zept::runtime::execution
