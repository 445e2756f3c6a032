#pragma once

// The Gemini generateContent wire format: function declarations and contents with their
// function-call and function-response parts.

#include <vector>

#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::google {

ToolNames tool_names_for(const ChatRequest& request);

// {"name": its wire name, "description", "parameters"}.
std::vector<json::Value> to_function_declarations(const std::vector<json::Value>& tools,
                                                  const ToolNames& names);
std::vector<json::Value> to_function_declarations(const std::vector<json::Value>& tools);

// {"role": "model" for exactly "assistant", else "user"; "parts": [{"text"}]}. An assistant
// message whose calls are answered carries its text part and one "functionCall" part per
// answered call, and the answers follow as one user content of "functionResponse" parts. A
// result that answers no call goes as user text; no empty part or content is sent.
std::vector<json::Value> to_gemini_contents(const std::vector<ChatMessage>& messages,
                                            const ToolNames& names = {});

}  // namespace zept::providers::google
