#pragma once

// Tool calls that a model wrote into the text of its reply instead of using its provider's
// tool-calling interface: call tags, JSON blocks in tags, fenced tool blocks and plain "call:"
// lines. Pure functions on text: nothing is kept between calls, nothing is logged, nothing fails.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "models/model_answer.hpp"

namespace zept::runtime::execution {

struct TextToolCalls {
  std::vector<models::ToolCall> calls;
  // The reply without the recognised markup, trimmed.
  std::string cleaned;
};

TextToolCalls extract_text_tool_calls(std::string_view reply);

// The registry form of a name as a model wrote it: trimmed, known prefixes ("functions.",
// "default_api:", "mcp__", ...) dropped once each, "." replaced by "_".
std::string normalize_tool_name(std::string_view name);

// The arguments of a "call:" line, brackets included: the JSON value when the whole text is
// JSON, else the key/value pairs it holds, else {"query": the text}.
json::Value parse_tool_arguments(std::string_view text);

// The attributes of a call tag as an object of strings.
json::Value parse_call_attributes(std::string_view text);

}  // namespace zept::runtime::execution
