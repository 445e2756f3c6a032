// Any attribute text gives an object whose values are all strings.

#include <cstdint>
#include <cstdlib>

#include "runtime/execution/text_tool_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = zept::runtime::execution::parse_call_attributes(text);
  if (!value.is_object()) std::abort();
  for (const auto& [key, member] : value.items()) {
    if (key.empty() || !member.is_string()) std::abort();
  }
  (void)zept::json::dump(value);
  return 0;
}
