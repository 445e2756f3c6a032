// Any reply text: the extraction never fails, and it gives what the literal algorithm gives.

#include <cstdint>
#include <cstdlib>

#include "fuzz/reference_extraction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto fast = zept::runtime::execution::extract_text_tool_calls(reply);
  const auto slow = zept::fuzzing::reference_extract(reply);
  if (fast.cleaned != slow.cleaned || fast.calls != slow.calls)
    std::abort();
  for (const auto& call : fast.calls)
    (void)zept::json::dump(call.arguments);
  return 0;
}
