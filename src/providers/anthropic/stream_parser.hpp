#pragma once

// The pieces of a streamed Anthropic answer, from the payloads of its data lines: text pieces
// the moment they arrive, a tool call when its content block stops, then the usage and the
// whole answer. An "error" event fails the answer.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "providers/provider.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::anthropic {

class StreamParser {
 public:
  explicit StreamParser(ToolNames names = {}) : m_names(std::move(names)) {}

  StreamStep read(std::string_view data, std::deque<StreamItem>& out);
  void close(std::deque<StreamItem>& out);

 private:
  struct OpenBlock {
    std::string type;
    std::string id;
    std::string name;
    std::string input_json;
  };

  ToolNames m_names;
  std::string m_text;
  std::map<std::uint64_t, OpenBlock> m_blocks;
  std::vector<models::ToolCall> m_calls;
  std::uint32_t m_input_tokens = 0;
  std::uint32_t m_output_tokens = 0;
  std::optional<std::string> m_stop_reason;
};

// "Anthropic stream error: {type}: {message}", a missing member left out with its separator;
// an error without a message gives its compact JSON text.
std::string stream_error_text(const json::Value& error);

}  // namespace zept::providers::anthropic
