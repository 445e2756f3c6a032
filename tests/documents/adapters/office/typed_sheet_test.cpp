// Typed cells as the xls, xlsb and ods readers deliver them, and the sheets they assemble into:
// the cell texts, the used range, the row limit, repeats that must never be expanded, and the
// allowance of kept cells.

#include "documents/adapters/office/typed_sheet.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zept::documents::office {
namespace {

// Numbers are rounded to four decimals and lose trailing zeros, so 1234.56789 reads 1234.5679 and
// 0.000001 reads 0. 1e20 lies beyond a 64-bit integer and gives the largest one instead. Text is
// trimmed at both ends, including the no-break space and the em space, but a line break inside it
// stays.
TEST(TypedSheet, CellTexts) {
  struct Case {
    TypedCell cell;
    // Chooses the day that serials count from. The two systems lie 1462 days apart, so 15/03/2023
    // is 45000 here when false and 43538 when true. A serial outside the range of dates is written
    // as a plain number: 0.5 and 2958466, one day past 31/12/9999, in the first system, and -1 in
    // the second, where 0 is already a date.
    bool date1904;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::monostate{}, false, ""},
      {2.50, false, "2.5"},
      {3.0, false, "3"},
      {0.000001, false, "0"},
      {1234.56789, false, "1234.5679"},
      {-4.0, false, "-4"},
      {1e20, false, "9223372036854775807"},
      {std::int64_t{-42}, false, "-42"},
      {std::numeric_limits<std::int64_t>::min(), false, "-9223372036854775808"},
      {std::string("  word \t"), false, "word"},
      {std::string("\u00a0word\u2003"), false, "word"},
      {std::string("line1\nline2"), false, "line1\nline2"},
      {std::string("   "), false, ""},
      {true, false, "TRUE"},
      {false, false, "FALSE"},
      {DateTimeSerial{45000}, false, "15/03/2023"},
      {DateTimeSerial{45000.75}, false, "15/03/2023"},
      {DateTimeSerial{0.5}, false, "0.5"},
      {DateTimeSerial{2958465}, false, "31/12/9999"},
      {DateTimeSerial{2958466}, false, "2958466"},
      {DateTimeSerial{-1.25}, false, "-1.25"},
      // 1904 serials count from 1 January 1904.
      {DateTimeSerial{43538}, true, "15/03/2023"},
      {DateTimeSerial{43889}, true, "29/02/2024"},
      {DateTimeSerial{0}, true, "01/01/1904"},
      {DateTimeSerial{-1}, true, "-1"},
      {IsoDateTime{"2023-03-15T10:30:00"}, false, "2023-03-15T10:30:00"},
      {IsoDuration{"PT18H00M00S"}, false, "PT18H00M00S"},
      {CellError::Div0, false, "#ERROR(Div0)"},
      {CellError::NA, false, "#ERROR(NA)"},
      {CellError::Name, false, "#ERROR(Name)"},
      {CellError::Null, false, "#ERROR(Null)"},
      {CellError::Num, false, "#ERROR(Num)"},
      {CellError::Ref, false, "#ERROR(Ref)"},
      {CellError::Value, false, "#ERROR(Value)"},
      {CellError::GettingData, false, "#ERROR(GettingData)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(typed_cell_text(cases[i].cell, cases[i].date1904), cases[i].text) << "case " << i;
  }
}

TEST(TypedSheet, ErrorCodesTextsAndDateFormats) {
  // The last two codes stand for no error and must give nullopt, not some default error.
  const std::vector<std::pair<std::uint8_t, std::optional<CellError>>> codes = {
      {0x00, CellError::Null}, {0x07, CellError::Div0},        {0x0F, CellError::Value},
      {0x17, CellError::Ref},  {0x1D, CellError::Name},        {0x24, CellError::Num},
      {0x2A, CellError::NA},   {0x2B, CellError::GettingData}, {0x01, std::nullopt},
      {0xFF, std::nullopt}};
  // The code is cast to int because a uint8_t would be streamed as a character.
  for (const auto& [code, error] : codes)
    EXPECT_EQ(cell_error_from_code(code), error) << int(code);

  // The match is exact and case-sensitive: "#div/0!" in lower case is no error, and neither is
  // "Err:502".
  const std::vector<std::pair<std::string, std::optional<CellError>>> texts = {
      {"#DIV/0!", CellError::Div0},  {"#N/A", CellError::NA},   {"#NAME?", CellError::Name},
      {"#NULL!", CellError::Null},   {"#NUM!", CellError::Num}, {"#REF!", CellError::Ref},
      {"#VALUE!", CellError::Value}, {"#div/0!", std::nullopt}, {"Err:502", std::nullopt}};
  for (const auto& [text, error] : texts)
    EXPECT_EQ(cell_error_from_text(text), error) << text;

  // Without a format code the id alone decides: 14 to 22 and 45 to 47 are dates or times, and the
  // rows test both sides of those edges. With a code its letters decide, but a digit placeholder
  // rules a date out, so "mm 0.0" is a number although it holds an m.
  const std::vector<std::tuple<std::uint32_t, std::optional<std::string>, bool>> formats = {
      {0, std::nullopt, false},  {13, std::nullopt, false}, {14, std::nullopt, true},
      {22, std::nullopt, true},  {23, std::nullopt, false}, {44, std::nullopt, false},
      {45, std::nullopt, true},  {47, std::nullopt, true},  {48, std::nullopt, false},
      {164, "DD/MM/YYYY", true}, {164, "hh:mm:ss", true},   {164, "mm 0.0", false},
      {164, "0.0%", false},      {164, "#,##0.00", false},  {165, "MMM YY", true}};
  for (const auto& [id, code, date] : formats) {
    EXPECT_EQ(is_date_time_format(id, code), date) << id << " " << code.value_or("(none)");
  }
}

// A caller that passes no vector also asserts that assembling gave no warnings; one that expects a
// warning must pass its own.
Sheet assemble(TypedSheetBuilder& builder, std::vector<std::string>* warnings = nullptr) {
  std::vector<std::string> own;
  Sheet sheet = builder.assemble(warnings ? *warnings : own);
  if (!warnings) {
    EXPECT_TRUE(own.empty());
  }
  return sheet;
}

TEST(TypedSheetBuilder, UsedRangeFromTheCellsThatHoldValues) {
  // Data from C5; a blank row inside the range; blank cells, blank repeats and cells beyond the
  // format's bounds widen nothing.
  TypedSheetBuilder builder("Data", std::nullopt, false);
  // Rows come before columns and both count from 1, so C5 is (5, 3).
  builder.enter(5, 3, std::string("Name"));
  builder.enter(5, 4, std::string("Value"));
  builder.enter(6, 3, std::string("a"));
  builder.enter(6, 4, 1.5);
  builder.enter(8, 4, std::int64_t{7});
  // The last two arguments repeat the cell over rows and columns. This blank reaches from column 5
  // to 16381, yet the range must still end at column 4, the last one with a value.
  builder.enter(8, 5, std::monostate{}, 1, 16'377);
  builder.enter(9, 1, std::monostate{}, 1'048'570, 1);
  // One row past the last, one column past the last, and zero: such cells are dropped. Moving them
  // to the nearest valid cell would widen the range.
  builder.enter(1'048'577, 3, std::string("beyond the last row"));
  builder.enter(6, 16'385, std::string("beyond the last column"));
  builder.enter(0, 0, std::string("before the first cell"));
  const Sheet sheet = assemble(builder);
  EXPECT_EQ(sheet.name, "Data");
  EXPECT_EQ(sheet.headers, (SheetRow{"Name", "Value"}));
  // The range is C5:D8. Its first row becomes the headers, and blank row 7 stays as a row of two
  // empty texts.
  ASSERT_EQ(sheet.rows.size(), 3u);
  EXPECT_EQ(sheet.rows[0], (SheetRow{"a", "1.5"}));
  EXPECT_EQ(sheet.rows[1], (SheetRow{"", ""}));
  EXPECT_EQ(sheet.rows[2], (SheetRow{"", "7"}));
  // The total counts the header row too: rows 5 to 8.
  EXPECT_EQ(sheet.total_rows, 4u);
  EXPECT_FALSE(sheet.has_formulas);
  EXPECT_FALSE(sheet.has_merged_cells);
}

TEST(TypedSheetBuilder, EmptySheets) {
  TypedSheetBuilder none("Empty", 5, false);
  TypedSheetBuilder blanks("Blanks", 5, false);
  blanks.enter(1, 1, std::monostate{}, 1'048'576, 16'384);
  for (auto* builder : {&none, &blanks}) {
    const Sheet sheet = assemble(*builder);
    EXPECT_TRUE(sheet.headers.empty());
    EXPECT_TRUE(sheet.rows.empty());
    EXPECT_EQ(sheet.total_rows, 0u);
  }
}

TEST(TypedSheetBuilder, RowLimitKeepsTheFirstRowsAndCountsAll) {
  struct Case {
    std::optional<std::size_t> max_rows;
    std::size_t kept;
  };
  // The limit counts data rows without the header, so 0 still keeps the headers. The largest
  // size_t would wrap to 0 if the header row were simply added to it.
  for (const Case& c : {Case{3, 3}, Case{0, 0}, Case{std::nullopt, 9}, Case{100, 9},
                        Case{std::numeric_limits<std::size_t>::max(), 9}}) {
    TypedSheetBuilder builder("Rows", c.max_rows, false);
    // Entered bottom up: the rows kept are the first of the sheet, not the first met.
    for (std::int64_t row = 10; row >= 1; --row)
      builder.enter(std::uint64_t(row), 1, row);
    const Sheet sheet = assemble(builder);
    EXPECT_EQ(sheet.headers, SheetRow{"1"});
    ASSERT_EQ(sheet.rows.size(), c.kept);
    for (std::size_t i = 0; i < c.kept; ++i)
      EXPECT_EQ(sheet.rows[i], SheetRow{std::to_string(i + 2)});
    // The total stays 10 whatever the limit, since rows left out are counted as well.
    EXPECT_EQ(sheet.total_rows, 10u);
  }
}

TEST(TypedSheetBuilder, LaterCellsReplaceEarlierOnes) {
  TypedSheetBuilder builder("S", std::nullopt, false);
  // Fills A1:C2 with x. Each later cell replaces just its own position in that block, so C1, A2
  // and B2 keep the x.
  builder.enter(1, 1, std::string("x"), 2, 3);
  builder.enter(1, 2, std::string("y"));
  builder.enter(2, 3, true);
  builder.enter(1, 1, std::string("z"));
  const Sheet sheet = assemble(builder);
  EXPECT_EQ(sheet.headers, (SheetRow{"z", "y", "x"}));
  EXPECT_EQ(sheet.rows, (std::vector<SheetRow>{{"x", "x", "TRUE"}}));
}

TEST(TypedSheetBuilder, RepeatsAreCutAtTheFormatsBoundsAndNeverExpandedBeyondTheKeptRows) {
  {
    TypedSheetBuilder builder("Corner", std::nullopt, false);
    builder.enter(1'048'570, 16'380, 2.0, 100, 100);
    const Sheet sheet = assemble(builder);
    // Of the 100 by 100 block, rows 1048570 to 1048576 and columns 16380 to 16384 remain: 7 rows
    // of 5 columns, the first row being the headers.
    EXPECT_EQ(sheet.total_rows, 7u);
    EXPECT_EQ(sheet.headers, SheetRow(5, "2"));
    EXPECT_EQ(sheet.rows.size(), 6u);
  }
  {
    // One column repeated down the whole sheet: three rows kept, every row counted.
    TypedSheetBuilder builder("Column", 3, false);
    builder.enter(1, 1, std::string("h"));
    builder.enter(2, 1, std::int64_t{1}, 1'048'575, 1);
    const Sheet sheet = assemble(builder);
    EXPECT_EQ(sheet.total_rows, 1'048'576u);
    EXPECT_EQ(sheet.rows, (std::vector<SheetRow>(3, SheetRow{"1"})));
  }
}

TEST(TypedSheetBuilder, CellAllowanceCutsWideSheetsAndSaysSo) {
  {
    // One row of 16384 values repeated over the whole sheet: 64 rows fit the allowance.
    TypedSheetBuilder builder("Wide", 2000, false);
    builder.enter(1, 1, std::int64_t{5}, 1'048'576, 16'384);
    std::vector<std::string> warnings;
    const Sheet sheet = assemble(builder, &warnings);
    EXPECT_EQ(sheet.total_rows, 1'048'576u);
    EXPECT_EQ(sheet.headers.size(), 16'384u);
    // 64 rows of 16384 columns are 1048576 cells. The header row is one of the 64, which leaves 63
    // here, while the warning counts all 64. The allowance cuts long before the limit of 2000 rows
    // does.
    EXPECT_EQ(sheet.rows.size(), 63u);
    EXPECT_EQ(sheet.rows.back(), SheetRow(16'384, "5"));
    EXPECT_EQ(warnings,
              std::vector<std::string>{
                  "Sheet Wide: only the first 64 of 1048576 rows are kept (16384 columns)"});
  }
  {
    // A cell far to the right makes every row as wide: 1002 cells written give 1050580 cells of
    // allowance, 64 rows of 16384 columns.
    TypedSheetBuilder builder("Far", std::nullopt, false);
    for (std::uint64_t row = 1; row <= 1000; ++row)
      builder.enter(row, 1, std::int64_t(row));
    builder.enter(1, 16'384, std::string("far"));
    // A blank changes no text but counts as a written cell, the last of the 1002. The allowance is
    // 1048576 plus two for each written cell, and 1050580 / 16384 leaves 64 whole rows.
    builder.enter(2, 2, std::monostate{});
    std::vector<std::string> warnings;
    const Sheet sheet = assemble(builder, &warnings);
    EXPECT_EQ(sheet.total_rows, 1000u);
    EXPECT_EQ(sheet.rows.size(), 63u);
    EXPECT_EQ(sheet.headers.back(), "far");
    // The last row kept is row 64 of the sheet, and column 1 holds the row number.
    EXPECT_EQ(sheet.rows.back().front(), "64");
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Sheet Far: only the first 64 of 1000 rows are kept (16384 columns)"});
  }
  {
    // A sheet whose file writes every cell it keeps is never cut, even beyond the allowance.
    TypedSheetBuilder builder("Full", std::nullopt, false);
    // 1030 rows of 1024 columns are 1054720 cells, 6144 more than 1048576. The allowance grows
    // with the cells written, so nothing is cut.
    for (std::uint64_t row = 1; row <= 1030; ++row) {
      for (std::uint64_t column = 1; column <= 1024; ++column)
        builder.enter(row, column, true);
    }
    const Sheet sheet = assemble(builder);
    EXPECT_EQ(sheet.rows.size(), 1029u);
    EXPECT_EQ(sheet.rows.back().size(), 1024u);
  }
}

}  // namespace
}  // namespace zept::documents::office
