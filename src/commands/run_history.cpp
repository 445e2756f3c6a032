/*
 * Turns stored messages into chat messages by moving their texts, which spares long histories a
 * copy.
 */
#include "commands/run_history.hpp"

namespace zept::commands::runs {

std::vector<providers::ChatMessage> history_to_chat_messages(
    std::vector<models::MessageRecord>&& messages) {
  std::vector<providers::ChatMessage> chat;
  chat.reserve(messages.size());
  for (auto& message : messages) {
    chat.push_back({std::string(json::to_text(message.role)), std::move(message.content),
                    std::move(message.tool_call_id), std::nullopt});
  }
  // The elements are hollow after the moves, so the caller's vector is emptied too.
  messages.clear();
  return chat;
}

}  // namespace zept::commands::runs
