/*
 * Converts offered tools and the chat history to the Anthropic wire form. Tool definitions and
 * past calls take their names from the same map, so the two agree within a request. For the
 * history, calls are first paired with the messages that answer them, then one pass emits plain
 * messages or a pair of assistant and user messages for answered calls.
 */
#include "providers/anthropic/convert.hpp"

#include "providers/tool_definition.hpp"
#include "providers/tool_pairing.hpp"

namespace zept::providers::anthropic {

std::string sanitize_tool_name(std::string_view name) {
  return wire_tool_name(name, NameRules::Anthropic);
}

ToolNames tool_names_for(const ChatRequest& request) {
  return ToolNames(request.tools, NameRules::Anthropic);
}

std::vector<json::Value> to_anthropic_tools(const std::vector<json::Value>& tools) {
  return to_anthropic_tools(tools, ToolNames(tools, NameRules::Anthropic));
}

std::vector<json::Value> to_anthropic_tools(const std::vector<json::Value>& tools,
                                            const ToolNames& names) {
  std::vector<json::Value> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    out.push_back(
        json::Value{{"name", tool_definition_wire_name(tool, names, NameRules::Anthropic)},
                    {"description", tool_definition_description(tool)},
                    {"input_schema", tool_definition_schema(tool)}});
  }
  return out;
}

std::vector<json::Value> to_anthropic_messages(const std::vector<ChatMessage>& messages,
                                               const ToolNames& names) {
  std::vector<json::Value> out;
  // Used by the same index as `messages`: an entry tells whether its message answers a call, or
  // which of its calls were answered and where.
  auto pairing = pair_tool_calls(messages);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    const auto& paired = pairing[i];
    if (paired.answers)
      continue;  // sent with the calls it answers
    if (!paired.answered.empty()) {
      json::Value blocks = json::Value::array();
      if (!message.content.empty())
        blocks.push_back({{"type", "text"}, {"text", message.content}});
      json::Value results = json::Value::array();
      // One loop fills both arrays, which keeps uses and results in the same order. With calls A
      // and B where only A was answered, only A is sent, since the service refuses a "tool_use"
      // without its "tool_result".
      for (const auto& pair : paired.answered) {
        const auto& call = (*message.tool_calls)[pair.call];
        blocks.push_back({{"type", "tool_use"},
                          {"id", call.id},
                          {"name", names.to_wire(call.name)},
                          {"input", call.arguments}});
        results.push_back({{"type", "tool_result"},
                           {"tool_use_id", call.id},
                           {"content", messages[pair.message].content}});
      }
      out.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
      out.push_back({{"role", "user"}, {"content", std::move(results)}});
      continue;
    }
    // The service refuses empty text, so an empty message is left out.
    if (message.content.empty())
      continue;
    // Reached by a message with no answered calls, so an assistant message whose calls all went
    // unanswered is sent as its text alone.
    out.push_back({{"role", message.role == "assistant" ? "assistant" : "user"},
                   {"content", message.content}});
  }
  return out;
}

}  // namespace zept::providers::anthropic
