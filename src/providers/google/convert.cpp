/*
 * Rewrites the offered tools and the conversation as the JSON that Gemini takes. One ToolNames
 * table serves both, so a call in the history carries the same wire name as its declaration. Calls
 * and results are paired over the whole conversation first, and the contents are then written in
 * one pass.
 */
#include "providers/google/convert.hpp"

#include "providers/tool_definition.hpp"
#include "providers/tool_pairing.hpp"

namespace zept::providers::google {

ToolNames tool_names_for(const ChatRequest& request) {
  return ToolNames(request.tools, NameRules::Gemini);
}

std::vector<json::Value> to_function_declarations(const std::vector<json::Value>& tools) {
  // The table made here is dropped on return, so a caller that must map names back needs the other
  // overload.
  return to_function_declarations(tools, ToolNames(tools, NameRules::Gemini));
}

std::vector<json::Value> to_function_declarations(const std::vector<json::Value>& tools,
                                                  const ToolNames& names) {
  std::vector<json::Value> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    out.push_back(json::Value{{"name", tool_definition_wire_name(tool, names, NameRules::Gemini)},
                              {"description", tool_definition_description(tool)},
                              {"parameters", tool_definition_schema(tool)}});
  }
  return out;
}

std::vector<json::Value> to_gemini_contents(const std::vector<ChatMessage>& messages,
                                            const ToolNames& names) {
  std::vector<json::Value> out;
  auto pairing = pair_tool_calls(messages);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Example: a user message, an assistant message with two calls and their two results make
    // three contents: user, model with two functionCall parts, user with two functionResponse
    // parts.
    const auto& message = messages[i];
    const auto& paired = pairing[i];
    if (paired.answers)
      continue;  // sent with the calls it answers
    if (!paired.answered.empty()) {
      json::Value parts = json::Value::array();
      if (!message.content.empty())
        parts.push_back({{"text", message.content}});
      json::Value responses = json::Value::array();
      // A call without a result is not in this list and is left out. Both arrays grow together, so
      // responses stand in the order of their calls.
      for (const auto& pair : paired.answered) {
        const auto& call = (*message.tool_calls)[pair.call];
        std::string wire = names.to_wire(call.name);
        parts.push_back({{"functionCall", {{"name", wire}, {"args", call.arguments}}}});
        responses.push_back(
            {{"functionResponse",
              {{"name", wire}, {"response", {{"output", messages[pair.message].content}}}}}});
      }
      out.push_back({{"role", "model"}, {"parts", std::move(parts)}});
      out.push_back({{"role", "user"}, {"parts", std::move(responses)}});
      continue;
    }
    // This also drops an assistant message that has no text and whose calls were not answered.
    if (message.content.empty())
      continue;
    out.push_back({{"role", message.role == "assistant" ? "model" : "user"},
                   {"parts", json::Value::array({{{"text", message.content}}})}});
  }
  return out;
}

}  // namespace zept::providers::google
