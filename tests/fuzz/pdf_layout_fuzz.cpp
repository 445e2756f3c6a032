// Fuzz target: the whole layout of a document into the recorded page operations, without
// writing a file. Every input either lays out or fails with an error value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/compiler/fonts.hpp"
#include "pdf/compiler/markdown_to_pdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zept::pdf::compiler;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  const auto title = split == std::string_view::npos ? std::string_view{} : input.substr(0, split);
  auto lock = PdfFontSystemLock::acquire();
  if (!lock)
    __builtin_trap();
  bool cut = false;
  const auto state = lay_out_document(lock->fonts(), title, input, std::nullopt, {}, cut);
  if (state && (state->pages.empty() || state->pages.size() > k_max_pages))
    __builtin_trap();
  return 0;
}
