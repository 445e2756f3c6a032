// Any bytes, read as an xls file and as the workbook stream inside one: the reader never reads out
// of bounds, never hangs, and every sheet it gives is a rectangle within the row limit.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/adapters/office/xls_workbook.hpp"

namespace {

constexpr std::size_t k_max_rows = 50;

void check(const zept::Result<zept::context::office::Workbook>& workbook) {
  if (!workbook) return;
  for (const auto& sheet : workbook->sheets) {
    if (sheet.rows.size() > k_max_rows) std::abort();
    if (sheet.total_rows < sheet.rows.size() + (sheet.headers.empty() ? 0 : 1)) std::abort();
    for (const auto& row : sheet.rows) {
      if (row.size() != sheet.headers.size()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check(zept::context::office::read_xls_workbook(bytes, k_max_rows));
  check(zept::context::office::read_xls_workbook_stream(bytes, k_max_rows));
  return 0;
}
