#pragma once

// The rows of the workbook in tests/fixtures/workbooks/legacy_book*: sheets Sales, Empty and Long,
// as the spreadsheet reader types its cells. The OpenDocument copy differs in two cells: it keeps
// the time as a duration and the boolean formula's result as a number.

#include <string>
#include <string_view>
#include <vector>

namespace zept::testing_support {

using LegacyRow = std::vector<std::string>;

inline const LegacyRow k_legacy_book_headers{"Region", "Date", "Share", "Units", "Price", "Total", "Note"};

inline std::vector<LegacyRow> legacy_book_sales_rows(std::string_view format) {
  const bool ods = format == "ods";
  return {
      {"North", "15/03/2023", "0.256", "12", "2.5", "30", "A|B"},
      {"South", "15/03/2023", "0.5", "3", "1.2", "3.6", "line1\nline2"},
      {"West", "01/01/2023", "0.125", "7", "0.3333", "2.3333", ""},
      {"Merged note", "", "", "22", ods ? "PT18H00M00S" : "0.75", ods ? "1" : "TRUE", "#ERROR(Div0)"},
  };
}

}  // namespace zept::testing_support
