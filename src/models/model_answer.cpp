/*
 * Gives the answer and document records their JSON forms. All of them follow the field lists
 * declared with the types, so a change to `k_fields` alters the written and the read form
 * together, and with them what cached texts must look like.
 */
#include "models/model_answer.hpp"

namespace zept::models {

namespace {

// Earlier content of `out` stays in front, and nothing separates two texts appended in a row.
template <class T>
void append_json(const T& value, std::string& out) {
  out += json::to_json_text(value);
}

}  // namespace

void serialize_tool_call(const ToolCall& call, std::string& out) {
  append_json(call, out);
}
void serialize_token_usage(const TokenUsage& usage, std::string& out) {
  append_json(usage, out);
}
void serialize_model_response(const ModelResponse& response, std::string& out) {
  append_json(response, out);
}
void serialize_context_item(const ContextItem& item, std::string& out) {
  append_json(item, out);
}
void serialize_context_item_list(const std::vector<ContextItem>& items, std::string& out) {
  append_json(items, out);
}

json::ReadResult<ModelResponse> deserialize_model_response(std::string_view text) {
  return json::read_text<ModelResponse>(text);
}

// One unreadable item fails the whole list; no partial list is returned.
json::ReadResult<std::vector<ContextItem>> deserialize_context_item_list(std::string_view text) {
  return json::read_text<std::vector<ContextItem>>(text);
}

// The value is already parsed, so refusing duplicate members or trailing text is up to whoever
// parsed it.
json::ReadResult<ToolCall> deserialize_tool_call(const json::Value& value) {
  return json::read<ToolCall>(value);
}
json::ReadResult<std::vector<ToolCall>> deserialize_tool_call_list(const json::Value& value) {
  return json::read<std::vector<ToolCall>>(value);
}
json::ReadResult<TokenUsage> deserialize_token_usage(const json::Value& value) {
  return json::read<TokenUsage>(value);
}
json::ReadResult<ContextItem> deserialize_context_item(const json::Value& value) {
  return json::read<ContextItem>(value);
}

// The member order differs from that of `serialize_tool_call`, so the two forms should not be
// compared as strings.
json::Value tool_call_to_value(const ToolCall& call) {
  return json::to_value(call);
}
json::Value tool_calls_to_value(const std::vector<ToolCall>& calls) {
  return json::to_value(calls);
}
json::Value token_usage_to_value(const TokenUsage& usage) {
  return json::to_value(usage);
}

}  // namespace zept::models
