// Any bytes as the parts of a binary workbook: the input is cut at each "XLSB" into the workbook
// part, the shared strings, the styles and one worksheet. Every reader either fails or gives
// tables from which a sheet assembles with rows of one width and no more rows than asked for.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "documents/adapters/office/xlsb_records.hpp"

using namespace zept::context::office;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const auto cut = input.find("XLSB");
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 4);
  }
  parts.push_back(input);
  parts.resize(4);

  const auto workbook = xlsb::read_workbook_part(parts[0]);
  const bool date1904 = workbook && workbook->date1904;
  auto strings = xlsb::read_shared_strings_part(parts[1]);
  auto styles = xlsb::read_styles_part(parts[2]);
  const std::vector<std::string> no_strings;
  const xlsb::CellStyles no_styles;

  constexpr std::size_t k_max_rows = 5;
  TypedSheetBuilder builder("Fuzz", k_max_rows, date1904);
  (void)xlsb::read_sheet_part(parts[3], strings ? *strings : no_strings, styles ? *styles : no_styles, builder);
  std::vector<std::string> warnings;
  const Sheet sheet = builder.assemble(warnings);
  if (sheet.rows.size() > k_max_rows) std::abort();
  for (const auto& row : sheet.rows) {
    if (row.size() != sheet.headers.size()) std::abort();
  }
  if (sheet.total_rows < sheet.rows.size() + (sheet.headers.empty() ? 0 : 1)) std::abort();
  return 0;
}
