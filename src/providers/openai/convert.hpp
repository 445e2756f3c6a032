#pragma once

// The OpenAI chat-completions wire format: the tool and tool-call converters, the request body
// that both calling operations send, and the mapping of a whole answer.

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "models/model_answer.hpp"
#include "providers/chat.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::openai {

// The map of the request's offered tool names to names the service accepts.
ToolNames tool_names_for(const ChatRequest& request);

// Reasoning models take the system prompt as "developer" and no temperature. Byte for byte and
// case-sensitive on the model id.
bool is_reasoning_model(std::string_view model);

// {"type": "function", "function": the definition with its "name" replaced by its wire name}.
std::vector<json::Value> to_openai_tools(const std::vector<json::Value>& tools,
                                         const ToolNames& names = {});
// {"id", "type": "function", "function": {"name", "arguments": compact JSON text}}.
std::vector<json::Value> to_openai_tool_calls(const std::vector<models::ToolCall>& calls,
                                              const ToolNames& names = {});

json::Value build_request_body(const ChatRequest& request, const ToolNames& names);
json::Value build_request_body(const ChatRequest& request);

// A whole answer; the calls get their offered names back, and an id when they have none.
Result<models::ModelResponse> parse_response(const json::Value& answer,
                                             const ToolNames& names = {});

// Tool arguments as the service sends them, a JSON text: {} when it does not parse.
json::Value parse_arguments(std::string_view text);
// The low 32 bits of a non-negative JSON integer, else 0.
std::uint32_t token_count(const json::Value* value);
// "call_" followed by a new random UUID.
std::string generated_call_id();

}  // namespace zept::providers::openai
