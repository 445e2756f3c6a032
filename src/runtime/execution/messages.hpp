#pragma once

// The conversation a run sends to the model, kept as an ordered list of chat messages beside the
// run's tool results, and the small helpers the run loop uses for event payloads and text cuts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "models/model_answer.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"
#include "providers/chat.hpp"

namespace zept::runtime::execution {

// One tool call's outcome as the run keeps it.
struct ToolResultRecord {
  std::string call_id;
  std::string tool_name;
  json::Value content;
  bool is_error = false;

  bool operator==(const ToolResultRecord&) const = default;
};

// The run's conversation. It only grows: messages are added at its end, and rewriting them (the
// stored turns compacted) gives the history a new id. A model client that kept the texts of an
// earlier request with the same id can use them without comparing the messages again.
class MessageHistory {
 public:
  MessageHistory();
  // Another history with the same messages would grow apart from this one under its id.
  MessageHistory(const MessageHistory&) = delete;
  MessageHistory& operator=(const MessageHistory&) = delete;

  const std::vector<providers::ChatMessage>& messages() const { return m_messages; }
  const std::vector<ToolResultRecord>& tool_results() const { return m_tool_results; }
  std::uint64_t id() const { return m_id; }

  void append(providers::ChatMessage message) { m_messages.push_back(std::move(message)); }
  void append_result(ToolResultRecord record) { m_tool_results.push_back(std::move(record)); }
  // Lets `edit` change the messages as it likes; the history takes a new id.
  template <class Edit>
  auto rewrite(Edit&& edit) {
    m_id = next_id();
    return std::forward<Edit>(edit)(m_messages);
  }

  // The messages go out for one model call and come back unchanged; nothing is added meanwhile.
  std::vector<providers::ChatMessage> lend() { return std::move(m_messages); }
  void give_back(std::vector<providers::ChatMessage> messages) { m_messages = std::move(messages); }

 private:
  static std::uint64_t next_id();

  std::vector<providers::ChatMessage> m_messages;
  std::vector<ToolResultRecord> m_tool_results;
  std::uint64_t m_id;
};

void push_message(MessageHistory& history, std::string role, std::string content);
// An absent list stays absent and an empty list stays an empty list.
void push_assistant_message(MessageHistory& history, std::string content,
                            std::optional<std::vector<models::ToolCall>> tool_calls);
void push_user_message(MessageHistory& history, std::string content);
// A fixed text of the loop (a notice, the synthesis request), copied.
void push_user_text(MessageHistory& history, std::string_view text);
// A "tool" message whose content is the compact JSON text of the result, so a text result
// reaches the model quoted and escaped; the record joins the list of results after the message.
void push_tool_result(MessageHistory& history, ToolResultRecord record);

// [{"key", "score"}] per hit, the score widened from 32 bits (0.35 is 0.3499999940395355), null
// when not finite.
json::Value memory_hits_json(const std::vector<models::MemorySearchHit>& hits);

// The "permission_check" payload: the decision text ("Allow", "Confirm", "Deny") in lower case,
// which is the form the front end reads, and the tool name as written.
json::Value permission_check_payload(std::string_view tool, std::string_view decision_text);

// The number of Unicode scalar values; the loop's length rules count with it.
std::size_t character_count(std::string_view text);

// The conversation's project, when there is a conversation and it names one.
std::optional<std::string> conversation_project(
    const std::optional<models::ConversationRecord>& conversation);

// The text from `start` up to and including the first ".md" after it, else to the end. `start`
// is where "workings/plans/" begins; a start inside a character moves to its end.
std::string_view plan_path_cut(std::string_view text, std::size_t start);

// The last component of a path; nothing when it is not valid UTF-8 (or there is none).
std::optional<std::string> file_name_text(const std::filesystem::path& path);

}  // namespace zept::runtime::execution
