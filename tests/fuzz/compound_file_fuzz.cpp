// Any bytes as a compound file: opening it and reading its main streams never crashes nor runs
// on along a looping chain, a stream is never longer than the file, and the Word and PowerPoint
// scans take any bytes and give valid UTF-8.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "documents/adapters/office/compound_file.hpp"
#include "documents/adapters/office/legacy_text.hpp"

namespace {

void scan(std::string_view bytes) {
  using namespace zept::context::office;
  const DocxContent document = scan_word_stream(bytes);
  if (!zept::text::is_valid_utf8(document.text)) std::abort();
  const PresentationContent slides = scan_powerpoint_stream(bytes);
  for (const auto& run : slides.slides.at(0).bullet_points) {
    if (run.size() < 4 || !zept::text::is_valid_utf8(run)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto file = zept::context::office::CompoundFile::open(bytes);
  if (file) {
    for (const char* name : {"/WordDocument", "PowerPoint Document", "Workbook", "1Table", "\x01Sh33tJ5"}) {
      if (!file->exists(name)) continue;
      auto stream = file->read_stream(name);
      if (!stream) continue;
      if (stream->size() > size) std::abort();
      scan(*stream);
    }
  }
  scan(bytes);
  return 0;
}
