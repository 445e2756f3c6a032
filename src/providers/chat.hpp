#pragma once

// The conversation and request sent to a model. The provider layer owns these records; the
// clients read them and the run loop builds them.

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

// One request to a model, handed by value to `complete` or `stream`.
struct ChatRequest {
  // The provider's model id, sent unchanged (no case change, no trimming).
  std::string model;
  // The conversation, oldest first; the system prompt is not among them.
  std::vector<ChatMessage> messages;
  // Tool definitions, each an object with "name", "description" and "parameters" (some carry
  // "input_schema" instead); every client converts them into its own form.
  std::vector<json::Value> tools;
  std::optional<std::string> system_prompt;
  // Absent: the provider's default.
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  // A requested answer format, such as {"type": "json_object"}.
  std::optional<json::Value> response_format;
  // Not zero when the messages are those of one conversation that only grows: every later
  // request with this id starts with all the messages of this one, unchanged.
  std::uint64_t history_id = 0;

  bool operator==(const ChatRequest&) const = default;
};

}  // namespace zept::providers
