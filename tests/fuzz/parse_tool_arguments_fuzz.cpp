// Any argument text gives a value that can be written; an object unless the text was JSON.

#include <cstdint>
#include <cstdlib>

#include "base/text.hpp"
#include "runtime/execution/text_tool_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = zept::runtime::execution::parse_tool_arguments(text);
  const bool was_json = zept::json::parse_text(zept::text::trim_unicode(text),
                                               zept::json::ParseOptions{.refuse_duplicates = false})
                            .has_value();
  if (!value.is_object() && !was_json) std::abort();
  (void)zept::json::dump(value);
  return 0;
}
