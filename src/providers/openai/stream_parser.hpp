#pragma once

// The pieces of a streamed OpenAI answer, from the payloads of its data lines. Text pieces come
// the moment their line is read; tool-call fragments are gathered by index and released in index
// order when the answer closes, then the usage and the whole answer.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "providers/provider.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::openai {

class StreamParser {
 public:
  explicit StreamParser(ToolNames names = {}) : m_names(std::move(names)) {}

  // Reads one data payload, adding its items to `out`. "[DONE]" finishes the answer; an error
  // object from the server fails it, its error being the last item.
  StreamStep read(std::string_view data, std::deque<StreamItem>& out);
  // The closing items: the gathered calls in index order, the usage when a count is not zero,
  // and the whole answer.
  void close(std::deque<StreamItem>& out);

 private:
  struct PartialCall {
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::uint64_t index_of(const json::Value& fragment);

  ToolNames m_names;
  std::string m_text;
  std::map<std::uint64_t, PartialCall> m_calls;
  std::optional<std::uint64_t> m_last_index;
  std::uint32_t m_input_tokens = 0;
  std::uint32_t m_output_tokens = 0;
  std::optional<std::string> m_finish_reason;
};

}  // namespace zept::providers::openai
