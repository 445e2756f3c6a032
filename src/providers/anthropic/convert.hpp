#pragma once

// The Anthropic messages wire format: tool entries, messages with their tool-use and
// tool-result blocks, and tool names as the service accepts them.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::anthropic {

// [A-Za-z0-9_-] by character, "tool" for an empty name, at most 128 characters.
std::string sanitize_tool_name(std::string_view name);

ToolNames tool_names_for(const ChatRequest& request);

// {"name": its wire name, "description", "input_schema"}.
std::vector<json::Value> to_anthropic_tools(const std::vector<json::Value>& tools,
                                            const ToolNames& names);
std::vector<json::Value> to_anthropic_tools(const std::vector<json::Value>& tools);

// Role "assistant" only for exactly "assistant", else "user"; content one string. An assistant
// message whose calls are answered carries its text block and one "tool_use" block per answered
// call, and the answers follow as one user message of "tool_result" blocks in the order of the
// calls. A result that answers no call goes as user text; no empty message is sent.
std::vector<json::Value> to_anthropic_messages(const std::vector<ChatMessage>& messages,
                                               const ToolNames& names = {});

}  // namespace zept::providers::anthropic
