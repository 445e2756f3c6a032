#pragma once

// One message of the conversation sent to a model. The provider layer owns this record; the
// clients read it and the run loop builds it.

#include <optional>
#include <string>
#include <vector>

#include "models/model_answer.hpp"

namespace zept::providers {

struct ChatMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  // Set on a "tool" message: the id of the call it answers.
  std::optional<std::string> tool_call_id;
  // Set on an "assistant" message that called tools.
  std::optional<std::vector<models::ToolCall>> tool_calls;

  bool operator==(const ChatMessage&) const = default;
};

}  // namespace zept::providers
