// Any text: the result holds no thought opening marker (thoughts are stripped last, so one
// that a removal forms is removed too), is trimmed and is no longer than the text.

#include <cstdint>
#include <cstdlib>

#include "base/text.hpp"
#include "runtime/execution/planning.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto stripped = zept::runtime::execution::strip_plan_markup(text);
  if (stripped.find("<thought>") != std::string::npos)
    std::abort();
  if (zept::text::trim_unicode(stripped) != stripped)
    std::abort();
  if (stripped.size() > text.size())
    std::abort();
  return 0;
}
