#pragma once

// The pieces of a streamed Gemini answer: each event is a partial answer, its text pieces and
// whole function calls yielded as they come, then the usage and the whole answer. An event
// that carries an error fails the answer.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::google {

class StreamParser {
 public:
  explicit StreamParser(ToolNames names = {}) : m_names(std::move(names)) {}

  StreamStep read(std::string_view data, std::deque<StreamItem>& out);
  void close(std::deque<StreamItem>& out);

 private:
  ToolNames m_names;
  std::string m_text;
  std::vector<models::ToolCall> m_calls;
  std::uint32_t m_input_tokens = 0;
  std::uint32_t m_output_tokens = 0;
  std::optional<std::string> m_finish_reason;
};

}  // namespace zept::providers::google
