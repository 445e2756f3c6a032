// The cell text rules, cell references and the assembly of sheets, as tables of cases.

#include "documents/adapters/office/workbook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace zept::documents::office {
namespace {

// Compares cell texts, parsed references and assembled sheets with constants. The first tests pass
// values straight to the formatting and parsing functions; the assembly tests fill a CellGrid,
// giving merged ranges before cells, and turn it into a Sheet through the assemble helper. In a
// Sheet the lowest row becomes the headers and the later ones the rows, while total_rows counts
// the header too.
TEST(CellText, FormatsNumbersByFormat) {
  const std::optional<std::string> none;
  // Serial 45000 is 15/03/2023 and a fraction is a share of the day: .75 gives 18:00:00, and
  // .99999999 rounds up to 24:00:00. A custom date code makes the value a date but does not lay it
  // out, so "MM/YYYY" still shows the day. Whole numbers go without the decimals of id 4, and 1e20
  // is pinned to the 64-bit integer limit.
  const struct {
    double value;
    std::uint32_t id;
    std::optional<std::string> code;
    std::string text;
  } cases[] = {
      {0.256, 9, none, "26%"},
      {0.256, 10, none, "25.60%"},
      {0.5, 170, "0.0%", "50.0%"},
      {0.5, 170, "0%", "50%"},
      {0.125, 170, "0.00%", "12.50%"},
      {1234.5, 4, none, "1234.50"},
      {1234, 4, none, "1234"},
      {1234.5, 3, none, "1234.5"},
      {1234.56789, 0, none, "1234.5679"},
      {10.00001, 0, none, "10"},
      {45000, 14, none, "15/03/2023"},
      {45000, 170, "dd/mm/yyyy", "15/03/2023"},
      {45000, 170, "MM/YYYY", "15/03/2023"},
      {45000.75, 21, none, "18:00:00"},
      {45000.99999999, 20, none, "24:00:00"},
      {-0.25, 21, none, "00:00:00"},
      {0, 14, none, "0"},
      {0.25, 14, none, "0.25"},
      {3000000, 15, none, "3000000"},
      {0.75, 169, "h:mm:ss", "0.75"},    // a time code passes the date test and falls to its id
      {12.25, 4, "mm:ss 0.0", "12.25"},  // minutes and tenths: no date
      {1e20, 0, none, "9223372036854775807"},
      {-1e20, 0, none, "-9223372036854775808"},
      {0.125, 2, none, "0.12"},  // the exact binary value, ties to even
      {std::numeric_limits<double>::quiet_NaN(), 2, none, "NaN"},
      {std::numeric_limits<double>::infinity(), 0, none, "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_cell_number(c.value, c.id, c.code), c.text) << c.value << " under " << c.id;
  }
  EXPECT_EQ(shortest_form(0.1), "0.1");
  EXPECT_EQ(shortest_form(3.0), "3");
  // Written in full without an exponent, and not pinned to the 64-bit limit as format_cell_number
  // pins 1e20.
  EXPECT_EQ(shortest_form(1e21), "1000000000000000000000");
}

// The fixed form is the C library's "%.*f" digit for digit (the exact binary value rounded to
// nearest, ties to even), on ties, values that round to a negative zero and values spread over the
// whole range of doubles.
TEST(CellText, FixedFormHasTheDigitsOfTheCLibrary) {
  std::vector<double> values = {0.0,     -0.0,     0.125,  2.5,     3.5,      -2.5,
                                0.00005, -5e-5,    1e-300, 1e308,   -1.7e308, 0.4999,
                                1234.5,  4.9e-324, 0.0625, 1.00005, 9.995,    -0.00001};
  // Eighths are exact in binary and give true ties, such as 0.125 at two decimals. Odd multiples
  // of 0.00005 fall beside the halfway points of four decimals, where dividing and multiplying can
  // land on different neighbouring doubles.
  for (int i = -2000; i <= 2000; ++i)
    values.insert(values.end(), {i / 8.0, i / 16.0, i / 20000.0, i * 0.00005});
  std::uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    // A xorshift step never turns a non-zero state into zero, and the fixed seed brings the same
    // values on each run.
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value))
      values.push_back(value);
  }
  // A value near -1.7e308 with four decimals takes 315 characters: the sign, 309 digits, the point
  // and the decimals.
  char expected[512];
  for (const double value : values) {
    for (const int decimals : {0, 1, 2, 4}) {
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      ASSERT_EQ(fixed_form(value, decimals), expected) << decimals;
    }
  }
  // The digits vanish in the rounding and the trailing zeros are cut, but the minus sign stays.
  EXPECT_EQ(trimmed_form(-0.00001), "-0");
  EXPECT_EQ(trimmed_form(2.5), "2.5");
}

// Serial 60 is 29/02/1900 to Excel, a day the calendar lacks, so it shares 01/03/1900 with serial
// 61. The 1900 system accepts 1 to 2958465 and refuses half a day past either end; the 1904 system
// starts at 0.
TEST(CellText, ReadsSerialDatesInBothDateSystems) {
  const struct {
    double serial;
    bool date1904;
    std::optional<std::string> text;
  } cases[] = {
      {1, false, "01/01/1900"},         {59, false, "28/02/1900"},      {60, false, "01/03/1900"},
      {61, false, "01/03/1900"},        {2958465, false, "31/12/9999"}, {0.5, false, std::nullopt},
      {2958465.5, false, std::nullopt}, {43538, true, "15/03/2023"},    {0, true, "01/01/1904"},
      {-1, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(excel_serial_date(c.serial, c.date1904), c.text) << c.serial;
  // The 1904 system starts 1462 days later, so 43538 here is the day that 45000 is in the 1900
  // system.
  EXPECT_EQ(format_cell_number(43538, 14, std::nullopt, true), "15/03/2023");
  EXPECT_EQ(format_cell_number(0.75, 21, std::nullopt, true), "18:00:00");
}

TEST(CellText, ParsesReferencesAndRanges) {
  // Letters count in base 26 with A as 1, so AB is 1 * 26 + 2 = 28. The position holds the column
  // first, then the row.
  EXPECT_EQ(parse_cell_reference("AB7"), (CellPosition{28, 7}));
  EXPECT_EQ(parse_cell_reference("$C$3"), (CellPosition{3, 3}));
  EXPECT_EQ(parse_cell_reference("b2"), (CellPosition{2, 2}));
  EXPECT_EQ(parse_cell_reference("7"), std::nullopt);
  EXPECT_EQ(parse_cell_reference("C"), std::nullopt);
  // A row too large for 64 bits refuses the whole reference, whereas an oversized column, as in
  // the next check, stops at the largest value.
  EXPECT_EQ(parse_cell_reference("A99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_cell_reference("ZZZZZZZZZZZZZZZZZZZZ1")->column,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_cell_range("B2:D4"), (CellRange{2, 2, 4, 4}));
  EXPECT_EQ(parse_cell_range("B2"), (CellRange{2, 2, 2, 2}));
  EXPECT_EQ(parse_cell_range("B2:"), std::nullopt);
  // Text after the second corner is ignored, but a missing second corner, as above, fails.
  EXPECT_EQ(parse_cell_range("B2:C3:Z9"), (CellRange{2, 2, 3, 3}));
}

Sheet assemble(CellGrid& grid, std::vector<std::string>* warnings = nullptr) {
  std::vector<std::string> ignored;
  // Both branches are lvalues of one type, so the grid writes into the caller's vector and not
  // into a copy.
  return grid.assemble("S", false, warnings ? *warnings : ignored);
}

TEST(SheetAssembly, FillsMergedRangesAndClosesUpRows) {
  CellGrid merged(std::nullopt);
  // Ranges name the column before the row, while enter takes the row first. These are B2:C3 and
  // the single blank cell E1, which does not widen the sheet to five columns.
  merged.set_merged_ranges({{2, 2, 3, 3}, {5, 1, 5, 1}});
  merged.enter(1, 1, "h");
  merged.enter(2, 2, "m");
  Sheet sheet = assemble(merged);
  EXPECT_EQ(sheet.headers, (SheetRow{"h", "", ""}));
  EXPECT_EQ(sheet.rows, (std::vector<SheetRow>{{"", "m", "m"}, {"", "m", "m"}}));
  EXPECT_EQ(sheet.total_rows, 3u);
  EXPECT_TRUE(sheet.has_merged_cells);  // also from the range whose anchor is blank

  CellGrid gaps(std::nullopt);
  gaps.enter(7, 2, "b");
  gaps.enter(3, 1, "a");
  gaps.enter(3, 1, "again");  // a later text replaces an earlier one
  sheet = assemble(gaps);
  EXPECT_EQ(sheet.headers, (SheetRow{"again", ""}));
  // Rows 4 to 6 hold nothing and disappear, so row 7 directly follows row 3.
  EXPECT_EQ(sheet.rows, (std::vector<SheetRow>{{"", "b"}}));
  EXPECT_EQ(sheet.total_rows, 2u);
}

TEST(SheetAssembly, KeepsTheLowestRowsAndCountsTheRest) {
  // The limit counts rows after the header, so 0 still keeps one row. Entering from row 10 down
  // makes each new row displace the one kept before.
  CellGrid none(0);
  for (std::uint64_t row = 10; row >= 1; --row)
    none.enter(row, 1, std::to_string(row));
  Sheet sheet = assemble(none);
  EXPECT_EQ(sheet.headers, (SheetRow{"1"}));
  EXPECT_TRUE(sheet.rows.empty());
  EXPECT_EQ(sheet.total_rows, 10u);

  // A merged range below the kept rows adds rows that are counted and, where they fall among
  // the lowest rows, kept; its anchor lies in a row the limit dropped.
  CellGrid limited(2);
  limited.set_merged_ranges({{1, 5, 1, 6}});
  for (std::uint64_t row : {1, 5, 9})
    limited.enter(row, 1, "r" + std::to_string(row));
  sheet = assemble(limited);
  EXPECT_EQ(sheet.headers, (SheetRow{"r1"}));
  // Row 6 exists only through the merged range A5:A6 and takes the last place from row 9. The
  // total counts rows 1, 5, 6 and 9.
  EXPECT_EQ(sheet.rows, (std::vector<SheetRow>{{"r5"}, {"r5"}}));
  EXPECT_EQ(sheet.total_rows, 4u);
}

TEST(SheetAssembly, BoundsHostileRangesAndPositions) {
  CellGrid bomb(5000);
  bomb.set_merged_ranges({{1, 1, 16384 * 4, 1048576 * 4}});
  bomb.enter(1, 1, "x");
  std::vector<std::string> warnings;
  const Sheet sheet = assemble(bomb, &warnings);
  EXPECT_EQ(sheet.headers.size(), 16384u);
  // 64 rows of 16384 columns make 1048576 cells; that bound, not the limit of 5000 rows, cuts the
  // sheet to a header and 63 rows.
  EXPECT_EQ(sheet.rows.size(), 63u);
  EXPECT_EQ(sheet.total_rows, 1048576u);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Sheet S: only the first 64 of 1048576 rows are kept (16384 columns)"}));

  CellGrid far(std::nullopt);
  far.enter(1, 1, "near");
  // One column past the 16384 that a sheet may have: the text is dropped and does not widen the
  // headers.
  far.enter(1, 16385, "far column");
  far.enter(99999999999, 1, "far row");
  const Sheet near = assemble(far);
  EXPECT_EQ(near.headers, (SheetRow{"near"}));
  EXPECT_EQ(near.total_rows, 1u);
}

}  // namespace
}  // namespace zept::documents::office
