#pragma once

// Streamed chat-completions answers that call tools, as the service writes them: each call
// opens with its index, id and name, and its arguments follow in fragments by that index.

#include <string>
#include <vector>

#include "support/openai_script.hpp"

namespace zept::testing_support::openai {

struct ScriptedCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, sent in two fragments
};

inline FakeResponse stream_tool_calls(std::vector<ScriptedCall> calls, std::string text = "") {
  FakeResponse response = stream_text({});
  response.chunks.clear();
  if (!text.empty())
    response.chunks.push_back(FakeChunk{.bytes = text_line(text)});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& call = calls[i];
    nlohmann::json opening{{"index", i},
                           {"id", call.id},
                           {"type", "function"},
                           {"function", {{"name", call.name}, {"arguments", ""}}}};
    response.chunks.push_back(FakeChunk{.bytes = event_line({{"tool_calls", {opening}}}, nullptr)});
    const auto half = call.arguments.size() / 2;
    for (const auto& fragment : {call.arguments.substr(0, half), call.arguments.substr(half)}) {
      nlohmann::json piece{{"index", i}, {"function", {{"arguments", fragment}}}};
      response.chunks.push_back(FakeChunk{.bytes = event_line({{"tool_calls", {piece}}}, nullptr)});
    }
  }
  std::string closing = event_line(nlohmann::json::object(), "tool_calls");
  closing += event_line(nullptr, nullptr,
                        {{"prompt_tokens", 20}, {"completion_tokens", 9}, {"total_tokens", 29}});
  closing += "data: [DONE]\n\n";
  response.chunks.push_back(FakeChunk{.bytes = closing});
  return response;
}

}  // namespace zept::testing_support::openai
