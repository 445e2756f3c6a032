// Arbitrary bytes as a workbook package: the ZIP reader's directory and entries, the XML reader
// over whatever the entries inflate to, and the workbook walk over those parts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/adapters/office/xlsx_workbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = zept::context::office::ZipArchive::open(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) return 0;
  // A row limit as the previews and summaries use one; the rows beyond it are only counted.
  (void)zept::context::office::read_xlsx_workbook(*archive, 20);
  return 0;
}
