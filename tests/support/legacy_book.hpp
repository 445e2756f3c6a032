#pragma once

// The rows of the workbook in tests/fixtures/workbooks/legacy_book*: sheets Sales, Empty and Long,
// as the spreadsheet reader types its cells. The OpenDocument copy differs in two cells: it keeps
// the time as a duration and the boolean formula's result as a number.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "documents/adapters/office/workbook.hpp"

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

// What the spreadsheet reader gives of the workbook in that format, before its Long sheet: the
// workbook's fields, Sales and Empty.
inline void expect_legacy_book_start(const context::office::Workbook& workbook, std::string_view format) {
  EXPECT_EQ(workbook.format, format);
  EXPECT_EQ(workbook.confidence, 0.95);
  EXPECT_TRUE(workbook.warnings.empty());
  ASSERT_EQ(workbook.sheets.size(), 3u);

  const context::office::Sheet& sales = workbook.sheets[0];
  EXPECT_EQ(sales.name, "Sales");
  EXPECT_EQ(sales.headers, k_legacy_book_headers);
  EXPECT_EQ(sales.rows, legacy_book_sales_rows(format));
  EXPECT_EQ(sales.total_rows, 5u);
  EXPECT_FALSE(sales.has_formulas);
  EXPECT_FALSE(sales.has_merged_cells);

  EXPECT_EQ(workbook.sheets[1].name, "Empty");
  EXPECT_TRUE(workbook.sheets[1].headers.empty());
  EXPECT_TRUE(workbook.sheets[1].rows.empty());
  EXPECT_EQ(workbook.sheets[1].total_rows, 0u);
}

}  // namespace zept::testing_support
