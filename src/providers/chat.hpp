#pragma once

// One message of the conversation sent to a model. The provider layer owns this record; the
// clients read it and the run loop builds it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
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

// One request to a model, handed by value to a provider.
struct ChatRequest {
  std::string model;
  // Oldest first, without the system prompt.
  std::vector<ChatMessage> messages;
  // Tool definitions: objects with "name", "description" and "parameters".
  std::vector<json::Value> tools;
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  // Such as {"type": "json_object"}.
  std::optional<json::Value> response_format;

  bool operator==(const ChatRequest&) const = default;
};

}  // namespace zept::providers
