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

// What the body holds beyond the request itself.
struct BodyOptions {
  // "stream": true and the usage of the streamed answer.
  bool stream = false;
  // The request's temperature (left out after the service refused it once).
  bool temperature = true;
};

// The body as JSON text, written straight from the request with its members in name order. A
// run's history grows with every call and is written again for each one, so no document tree is
// built for it.
std::string request_body_text(const ChatRequest& request, const ToolNames& names,
                              const BodyOptions& options);
// Whether the body carries a temperature (reasoning models take none).
bool sends_temperature(const ChatRequest& request);

// The body of a whole-answer call as a document.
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
