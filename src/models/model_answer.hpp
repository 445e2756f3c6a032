#pragma once

// A model's answer and the text extracted from documents, with the exact JSON texts that the
// response cache (`response_json`) and the document cache (`content_json`) keep for them.
// Records are written with their members in declared order; the JSON values inside
// (`arguments`, `metadata`) keep their object members sorted by name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zept::models {

using json::field;

// One tool call a model asked for. `arguments` is normally an object, but any value (null
// included) is kept as the model gave it.
struct ToolCall {
  std::string id;
  std::string name;
  json::Value arguments;

  ToolCall clone() const { return *this; }
  bool operator==(const ToolCall&) const = default;

  static constexpr std::string_view k_name = "ToolCall";
  static constexpr auto k_fields =
      std::make_tuple(field("id", &ToolCall::id), field("name", &ToolCall::name),
                      field("arguments", &ToolCall::arguments));
};

// The token counts of one model call as the provider reported them.
struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;

  bool operator==(const TokenUsage&) const = default;

  static constexpr std::string_view k_name = "TokenUsage";
  static constexpr auto k_fields =
      std::make_tuple(field("inputTokens", &TokenUsage::input_tokens),
                      field("outputTokens", &TokenUsage::output_tokens));
};

// One whole answer of a model.
struct ModelResponse {
  std::string content;
  std::vector<ToolCall> tool_calls;
  TokenUsage usage;
  std::optional<std::string> finish_reason;

  bool operator==(const ModelResponse&) const = default;

  static constexpr std::string_view k_name = "ModelResponse";
  static constexpr auto k_fields = std::make_tuple(
      field("content", &ModelResponse::content), field("toolCalls", &ModelResponse::tool_calls),
      field("usage", &ModelResponse::usage), field("finishReason", &ModelResponse::finish_reason));
};

// One piece of text extracted from a file or folder. `metadata` must be present when read, but
// may be null.
struct ContextItem {
  std::string id;
  std::string source;
  std::optional<std::string> mime;
  std::string content;
  json::Value metadata;

  bool operator==(const ContextItem&) const = default;

  static constexpr std::string_view k_name = "ContextItem";
  static constexpr auto k_fields =
      std::make_tuple(field("id", &ContextItem::id), field("source", &ContextItem::source),
                      field("mime", &ContextItem::mime), field("content", &ContextItem::content),
                      field("metadata", &ContextItem::metadata));
};

// Writers append the compact JSON text to `out`.
void serialize_tool_call(const ToolCall& call, std::string& out);
void serialize_token_usage(const TokenUsage& usage, std::string& out);
void serialize_model_response(const ModelResponse& response, std::string& out);
void serialize_context_item(const ContextItem& item, std::string& out);
void serialize_context_item_list(const std::vector<ContextItem>& items, std::string& out);

// Readers of one cache column's whole text: white space may surround the value, anything else
// after it is refused, as are duplicate members.
json::ReadResult<ModelResponse> deserialize_model_response(std::string_view text);
json::ReadResult<std::vector<ContextItem>> deserialize_context_item_list(std::string_view text);

// Readers of one value, the elements of the texts above.
json::ReadResult<ToolCall> deserialize_tool_call(const json::Value& value);
json::ReadResult<std::vector<ToolCall>> deserialize_tool_call_list(const json::Value& value);
json::ReadResult<TokenUsage> deserialize_token_usage(const json::Value& value);
json::ReadResult<ContextItem> deserialize_context_item(const json::Value& value);

// Value forms for event payloads: members sorted by name ("arguments", "id", "name").
json::Value tool_call_to_value(const ToolCall& call);
json::Value tool_calls_to_value(const std::vector<ToolCall>& calls);
json::Value token_usage_to_value(const TokenUsage& usage);

}  // namespace zept::models
