// The binary workbook reader on the SheetJS copies of the legacy workbook (through the reader, the
// workbook adapter and the preview), on record streams written here with the long cell forms that
// SheetJS does not write, and on damaged streams.

#include "documents/adapters/office/xlsb_workbook.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>

#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/office/xlsb_records.hpp"
#include "documents/adapters/xlsx.hpp"
#include "documents/previews.hpp"
#include "support/file_text.hpp"
#include "support/legacy_book.hpp"
#include "support/make_zip.hpp"
#include "support/office_peers.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;
// Checks the binary workbook reader from three sides: saved fixture workbooks, packages assembled
// from hand-written records, and a workbook written by SheetJS when that is installed. The small
// writers build on one another, from integers and counted strings to records, then cells, rows and
// sheet entries. XlsbPackages zips the resulting parts and sends them through read_spreadsheet,
// the same way in that the fixtures take. RecordReader is also driven directly, to pin down how it
// tells a record, the end of the stream and damage apart.
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

// Record streams written byte by byte.
std::string varint(std::uint32_t value, int at_least = 1) {
  // Seven bits go into each byte, lowest first, and a set high bit says that another byte follows:
  // 0x269 becomes E9 04. at_least pads with empty continuation bytes, so varint(3, 4) becomes 83
  // 80 80 00, a longer spelling of the same 3.
  std::string out;
  // The body runs before the test because zero must still write one byte; the size of an empty
  // record needs it.
  do {
    const unsigned char byte = value & 0x7F;
    value >>= 7;
    --at_least;
    out += char(byte | ((value || at_least > 0) ? 0x80 : 0));
  } while (value || at_least > 0);
  return out;
}
// The size is taken from the body, so a record made here is whole. The damage cases therefore cut
// the result, write raw bytes or pass a body with too few fields.
std::string record(std::uint32_t type, const std::string& body = "") {
  return varint(type) + varint(std::uint32_t(body.size())) + body;
}
std::string u32(std::uint32_t value) {
  std::string out;
  // Shifting writes the low byte first whatever the byte order of the machine running the test.
  for (int i = 0; i < 4; ++i)
    out += char((value >> (8 * i)) & 0xFF);
  return out;
}
std::string u16(std::uint16_t value) {
  return std::string{char(value & 0xFF), char(value >> 8)};
}
std::string u8(std::uint8_t value) {
  return std::string(1, char(value));
}
std::string f64(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // The low half goes first, which together with u32 gives the eight bytes of a little-endian
  // double.
  return u32(std::uint32_t(bits)) + u32(std::uint32_t(bits >> 32));
}
// ASCII text as a counted string of UTF-16 code units.
std::string wide(const std::string& text) {
  // The count is in code units, not bytes: "first" writes 5 and then ten bytes.
  std::string out = u32(std::uint32_t(text.size()));
  for (char c : text)
    out += std::string{c, '\0'};
  return out;
}
std::string hex(const std::string& bytes) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from turning negative, which would break the
  // two-digit form. Hex also lets zero bytes and invalid UTF-8 travel inside JSON.
  for (unsigned char c : bytes)
    out += fmt::format("{:02x}", c);
  return out;
}

// An empty relationship is written as the length 0xFFFFFFFF with no characters, which differs from
// a string of length 0. State 1 marks a hidden sheet.
std::string sheet_record(const std::string& name, const std::string& relationship,
                         std::uint32_t state = 0) {
  return record(0x9C, u32(state) + u32(1) +
                          (relationship.empty() ? u32(0xFFFFFFFF) : wide(relationship)) +
                          wide(name));
}
// The index counts from zero, so row_header(4) opens row 5. Cells carry no row of their own and
// belong to the last header before them.
std::string row_header(std::uint32_t index) {
  return record(0x00, u32(index) + u32(0) + std::string(17, '\0'));
}
// The long form states its column, counted from zero, ahead of the style and the value.
std::string cell(std::uint32_t type, std::uint32_t column, std::uint32_t style,
                 const std::string& value) {
  return record(type, u32(column) + u32(style) + value);
}
// The short form has no column: the cell falls one to the right of the cell before it, or in the
// first column when it opens the row.
std::string short_cell(std::uint32_t type, std::uint32_t style, const std::string& value) {
  return record(type, u32(style) + value);
}

class XlsbPackages : public ::testing::Test {
 protected:
  // A package of the workbook part, its relationships (rId1 to sheet1.bin, rId2 to sheet2.bin)
  // and the other parts as given.
  fs::path write(const std::string& workbook,
                 const std::vector<std::pair<std::string, std::string>>& parts) {
    json::Value entries = json::Value::array();
    entries.push_back({{"name", "xl/workbook.bin"}, {"hex", hex(workbook)}});
    // One target is relative to the workbook's folder and the other starts at the package root;
    // both must lead into xl/worksheets.
    entries.push_back(
        {{"name", "xl/_rels/workbook.bin.rels"},
         {"text",
          R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Target="worksheets/sheet1.bin"/>)"
          R"(<Relationship Id="rId2" Target="/xl/worksheets/sheet2.bin"/></Relationships>)"}});
    for (const auto& [name, bytes] : parts)
      entries.push_back({{"name", name}, {"hex", hex(bytes)}});
    // The running number gives each package of a test its own file, so a loop over cases does not
    // overwrite an earlier one.
    const fs::path path = m_dir.path() / ("book" + std::to_string(m_count++) + ".xlsb");
    testing_support::make_zip(path, entries);
    return path;
  }
  // Reading goes through read_spreadsheet and not the xlsb reader itself, so errors arrive as
  // validation errors with the "Failed to open spreadsheet: " prefix.
  Result<Workbook> read(const std::string& workbook,
                        const std::vector<std::pair<std::string, std::string>>& parts) {
    return read_spreadsheet(write(workbook, parts), std::nullopt);
  }
  testing_support::TempDir m_dir;
  int m_count = 0;
};

TEST(XlsbWorkbook, ReadsTheSheetJSCopyOfTheLegacyWorkbook) {
  const auto workbook = read_spreadsheet(k_workbooks / "legacy_book.xlsb", std::nullopt);
  ASSERT_TRUE(workbook) << workbook.error().text();
  // A fatal failure inside a helper leaves only the helper. This wrapper ends the test as well,
  // before sheets[2] is touched on a workbook that may be shorter.
  ASSERT_NO_FATAL_FAILURE(testing_support::expect_legacy_book_start(*workbook, "xlsb"));

  const Sheet& long_sheet = workbook->sheets[2];
  // The total includes the header and rows does not, hence 2501 against 2500.
  EXPECT_EQ(long_sheet.total_rows, 2501u);
  EXPECT_EQ(long_sheet.rows.size(), 2500u);
  EXPECT_EQ(long_sheet.rows.back(), (SheetRow{"2500", "5000"}));

  // The row limit keeps the header and that many rows, and counts the rest.
  const auto limited = read_spreadsheet(k_workbooks / "legacy_book.xlsb", 3);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->sheets[2].rows.size(), 3u);
  EXPECT_EQ(limited->sheets[2].total_rows, 2501u);

  // An upper-case extension goes through the trial order, where the binary workbook opens.
  testing_support::TempDir dir;
  fs::copy_file(k_workbooks / "legacy_book.xlsb", dir.path() / "BOOK.XLSB");
  const auto tried = read_spreadsheet(dir.path() / "BOOK.XLSB", std::nullopt);
  ASSERT_TRUE(tried) << tried.error().text();
  EXPECT_EQ(tried->format, "xlsb");
  ASSERT_EQ(tried->sheets.size(), 3u);
  EXPECT_EQ(tried->sheets[0].rows, workbook->sheets[0].rows);
}

TEST(XlsbWorkbook, ReachesTheWorkbookAdapterAndThePreview) {
  const auto items = adapters::xlsx::XlsxAdapter().extract(k_workbooks / "legacy_book.xlsb");
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 3u);
  const auto& sales = (*items)[0];
  EXPECT_NE(sales.content.find("| North | 15/03/2023 | 0.256 | 12 | 2.5 | 30 |"), std::string::npos)
      << sales.content;
  EXPECT_EQ(sales.metadata["format"], "xlsb");
  EXPECT_EQ(sales.metadata["confidence"], 0.95);
  EXPECT_EQ(sales.metadata["has_formulas"], false);
  EXPECT_EQ(sales.metadata["has_merged_cells"], false);
  EXPECT_NE((*items)[1].content.find("*(Empty worksheet)*"), std::string::npos);
  // Of the 2501 rows one is the header and 2000 are shown, which leaves 500.
  EXPECT_NE((*items)[2].content.find("*(... and 500 more rows. Total rows: 2501)*"),
            std::string::npos);

  const auto preview =
      build_spreadsheet_preview({k_workbooks / "legacy_book.xlsb", "legacy_book.xlsb"});
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->format, "xlsb");
  ASSERT_EQ(preview->sheets.size(), 3u);
  EXPECT_EQ(preview->sheets[0].rows[3], (std::vector<std::string>{"Merged note", "", "", "22",
                                                                  "0.75", "TRUE", "#ERROR(Div0)"}));
  // The preview leaves the header out of its total, unlike Sheet::total_rows, which is 2501 for
  // the same sheet.
  EXPECT_EQ(preview->sheets[2].total_rows, 2500u);
}

TEST(XlsbWorkbook, CountsDatesFrom1904WhenTheWorkbookSaysSo) {
  const auto workbook = read_spreadsheet(k_workbooks / "legacy_1904.xlsb", std::nullopt);
  ASSERT_TRUE(workbook) << workbook.error().text();
  ASSERT_EQ(workbook->sheets.size(), 1u);
  EXPECT_EQ(workbook->sheets[0].name, "Dates");
  EXPECT_EQ(workbook->sheets[0].headers, (SheetRow{"When"}));
  // The date system shifts a serial by 1462 days; read with the 1900 system, the first date would
  // come out as 14/03/2019.
  EXPECT_EQ(workbook->sheets[0].rows, (std::vector<SheetRow>{{"15/03/2023"}, {"29/02/2024"}}));
}

// Cells in their long forms, which carry their column, mixed with short forms after them; the
// sheet starts at C5, a 1904 flag is absent, and a hidden second sheet is read too.
TEST_F(XlsbPackages, ReadsEveryCellForm) {
  const std::string workbook = record(0x83) + record(0x99, u32(0) + u32(0) + wide("")) +
                               sheet_record("Cells", "rId1") + sheet_record("Hidden", "rId2", 1) +
                               record(0x84);
  // Style 1 is a custom date code, style 2 a built-in time id, style 3 a percentage.
  const std::string styles = record(0x2C, u16(164) + wide("d-mmm-yy")) + record(0x269, u32(4)) +
                             record(0x2F, u16(0xFFFF) + u16(0) + std::string(12, '\0')) +
                             record(0x2F, u16(0) + u16(164) + std::string(12, '\0')) +
                             record(0x2F, u16(0) + u16(20) + std::string(12, '\0')) +
                             record(0x2F, u16(0) + u16(10) + std::string(12, '\0')) + record(0x26A);
  // The leading byte holds flags. With 1 the text is followed by extra data, here a count of zero,
  // which must not disturb the string; the blanks around "rich" are trimmed.
  const std::string strings =
      record(0x13, u8(0) + wide("first")) + record(0x13, u8(1) + wide(" rich ") + u32(0));
  const std::string fmla_tail = u16(0) + u32(0);  // flags and an empty formula, which are not read
  // In an RK number the lowest bit means "divide by 100" and the next one "integer", with the
  // value above them: (123 << 2) | 2 is 123, and -5 with both bits set is -0.05. Casting -5 to
  // unsigned before the shift keeps its two's complement bits. Columns 2 to 9 hold values; the
  // blank cell in column 10 adds no column. In the second row the short cells continue after
  // column 5, so they fill columns 6 to 9.
  const std::string sheet1 =
      record(0x91) + row_header(4) + cell(0x07, 2, 0, u32(0)) +
      cell(0x06, 3, 0, wide("  inline  ")) + cell(0x02, 4, 0, u32((123u << 2) | 0x2)) +
      cell(0x02, 5, 3, u32((std::uint32_t(-5) << 2) | 0x3)) + cell(0x05, 6, 1, f64(45000.5)) +
      cell(0x05, 7, 2, f64(0.75)) + cell(0x04, 8, 0, u8(1)) + cell(0x03, 9, 0, u8(0x2A)) +
      cell(0x01, 10, 0, "") + row_header(5) + cell(0x08, 2, 0, wide("result") + fmla_tail) +
      cell(0x09, 3, 1, f64(45001) + fmla_tail) + cell(0x0A, 4, 0, u8(0) + fmla_tail) +
      cell(0x0B, 5, 0, u8(0x17) + fmla_tail) + short_cell(0x12, 0, u32(1)) +
      short_cell(0x12, 0, u32(9)) + short_cell(0x0E, 0, u8(0x99)) +
      short_cell(0x10, 0, f64(-2.25)) + record(0x92);
  // The first short cell has no cell before it and lands in column 0. This sheet also lacks the
  // 0x91 and 0x92 records around the rows, and is read all the same.
  const std::string sheet2 =
      row_header(0) + short_cell(0x11, 0, wide("hidden")) + short_cell(0x0F, 0, u8(0));
  // The local variable already hides the method's name in its own initializer, so the call has to
  // go through this.
  const auto read = this->read(workbook, {{"xl/styles.bin", styles},
                                          {"xl/sharedStrings.bin", strings},
                                          {"xl/worksheets/sheet1.bin", sheet1},
                                          {"xl/worksheets/sheet2.bin", sheet2}});
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->sheets.size(), 2u);
  const Sheet& cells = read->sheets[0];
  EXPECT_EQ(cells.name, "Cells");
  // RK numbers: an integer, and -5 stored times 100 under a percentage, which stays a number.
  // The cell after the formula error is the shared string; an index beyond the table shows
  // itself; an unknown error code is blank.
  EXPECT_EQ(cells.headers, (SheetRow{"first", "inline", "123", "-0.05", "15/03/2023", "0.75",
                                     "TRUE", "#ERROR(NA)"}));
  ASSERT_EQ(cells.rows.size(), 1u);
  EXPECT_EQ(cells.rows[0],
            (SheetRow{"result", "16/03/2023", "FALSE", "#ERROR(Ref)", "rich", "9", "", "-2.25"}));
  EXPECT_EQ(read->sheets[1].headers, (SheetRow{"hidden", "FALSE"}));
}

TEST_F(XlsbPackages, LeavesOutDamagedSheetsAndFailsOnADamagedWorkbook) {
  // Besides the cut sheet, one entry has no relationship and one names rId9, which the package
  // does not define. The three are left out, and the workbook still opens.
  const std::string workbook = sheet_record("Whole", "rId1") + sheet_record("Cut", "rId2") +
                               sheet_record("Unnamed", "") + sheet_record("Dangling", "rId9");
  const std::string whole = row_header(0) + short_cell(0x11, 0, wide("kept"));
  // The last record needs a style and an eight-byte double, 12 bytes, but has 8. "lost" was read
  // before it and still goes, because a damaged sheet is dropped whole rather than kept in part.
  const std::string cut =
      row_header(0) + short_cell(0x11, 0, wide("lost")) + record(0x10, u32(0) + u32(0));
  const auto read = this->read(
      workbook, {{"xl/worksheets/sheet1.bin", whole}, {"xl/worksheets/sheet2.bin", cut}});
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->sheets.size(), 1u);
  EXPECT_EQ(read->sheets[0].headers, (SheetRow{"kept"}));

  struct Case {
    std::string workbook;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string error;
  };
  // Damage in the workbook part, the shared strings or the styles fails the whole file, unlike
  // damage in a sheet. In the first case the record announces 26 bytes, but after its three-byte
  // header the cut leaves 17. In the second the record is whole, but its string claims 1000
  // characters that are not in the body.
  const std::vector<Case> cases = {
      {sheet_record("A", "rId1").substr(0, 20),
       {},
       "damaged xl/workbook.bin: record 0x9C at byte 0 holds"},
      {record(0x9C, u32(0) + u32(1) + u32(1000)),
       {},
       "damaged xl/workbook.bin: record 0x9C at byte 0 is shorter"},
      {sheet_record("A", "rId1"),
       {{"xl/sharedStrings.bin", "\x93\x81\x01"}},
       "damaged xl/sharedStrings.bin: record type at byte 0 runs past two bytes"},
      {sheet_record("A", "rId1"),
       {{"xl/styles.bin", record(0x2C, u16(1))}},
       "damaged xl/styles.bin: record 0x2C at byte 0 is shorter than its fields"},
  };
  for (const auto& c : cases) {
    const auto failed = this->read(c.workbook, c.parts);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Validation);
    // The expected texts are beginnings, so the byte counts that end some messages are not checked
    // here.
    EXPECT_NE(failed.error().text().find("Failed to open spreadsheet: " + c.error),
              std::string::npos)
        << failed.error().text();
  }
}

TEST_F(XlsbPackages, APackageWithoutABinaryWorkbookFailsToOpen) {
  const fs::path path = m_dir.path() / "other.xlsb";
  testing_support::make_zip(
      path, json::Value::array({{{"name", "xl/workbook.xml"}, {"text", "<workbook/>"}}}));
  auto archive = ZipArchive::open(testing_support::read_file_text(path));
  ASSERT_TRUE(archive);
  // Called without read_spreadsheet around it, the reader gives its own error: kind Plain and no
  // prefix.
  const auto direct = read_xlsb_workbook(*archive, std::nullopt);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), ErrorKind::Plain);
  EXPECT_EQ(direct.error().text(), "no xl/workbook.bin in the package");
}

TEST(XlsbRecords, ReadsHeadersOfEveryLengthAndStopsAtDamage) {
  // A type of two bytes and a size written in four bytes are whole records.
  const std::string stream = record(0x269, u32(7)) + varint(0x13) + varint(3, 4) + "abc";
  xlsb::RecordReader reader(stream);
  auto first = reader.next();
  // The result has two layers: the outer one fails on damage, the inner one is empty at the end of
  // the stream. Both must hold before the record is used.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->type, 0x269u);
  EXPECT_EQ((*first)->body.size(), 4u);
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->type, 0x13u);
  EXPECT_EQ((*second)->body, "abc");
  auto end = reader.next();
  // Running out of bytes exactly between two records is a success without a record, not an error.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A type may take two bytes and a size four, so a continuation bit on the last allowed byte is
  // damage. The last case gives its length explicitly because a plain literal would end at its
  // zero byte and lose the one body byte the message counts.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"\x81", "record header at byte 0 is cut off"},
      {"\x01", "record header at byte 0 is cut off"},
      {"\x81\x81\x01\x00", "record type at byte 0 runs past two bytes"},
      {"\x01\x81\x81\x81\x81\x01", "record size at byte 0 runs past four bytes"},
      {std::string("\x01\x02\x00", 3), "record 0x1 at byte 0 holds 2 bytes but only 1 are left"},
  };
  for (const auto& [bytes, error] : damaged) {
    xlsb::RecordReader damaged_reader(bytes);
    const auto read = damaged_reader.next();
    ASSERT_FALSE(read) << error;
    EXPECT_EQ(read.error(), AppError::validation(error));
  }
}

// SheetJS writes a workbook here with texts inline in the cells (no shared string table), text
// beyond the basic plane, numbers that are no RK numbers, a blank row inside the range and a date.
TEST(OfficePeerXlsb, ReadsAWorkbookThatSheetJSWrites) {
  // Without the Node package the test is skipped rather than failed, and the skip returns before a
  // script is written or run.
  if (!testing_support::office_peers_usable("xlsx"))
    GTEST_SKIP() << "runs in the ctest office_peer_tests";
  const fs::path peers = testing_support::office_peers_folder() / "node_modules";
  testing_support::TempDir dir;
  const fs::path script = dir.path() / "write.js";
  const fs::path out = dir.path() / "inline.xlsb";
  testing_support::write_file_text(script, R"(
const XLSX = require(process.argv[2]);
const sheet = XLSX.utils.aoa_to_sheet([
  ['Name', 'Value'],
  ['\u0416\u0436 \u{1F600}', -7],
  [],
  ['  big  ', 1e15 + 0.5],
  ['neg', -123456.789],
  ['when', new Date(Date.UTC(2024, 1, 29))],
  [true, false],
], {cellDates: true});
const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, sheet, 'Peer \u00e9');
XLSX.writeFile(book, process.argv[3], {bookType: 'xlsb'});
)");
  // The fixed time zone keeps the date at 29 February; a local offset could move it to a
  // neighbouring day.
  testing_support::run_shell("TZ=UTC node '" + script.string() + "' '" + (peers / "xlsx").string() +
                             "' '" + out.string() + "'");
  ASSERT_TRUE(fs::exists(out));

  const auto workbook = read_spreadsheet(out, std::nullopt);
  ASSERT_TRUE(workbook) << workbook.error().text();
  ASSERT_EQ(workbook->sheets.size(), 1u);
  const Sheet& sheet = workbook->sheets[0];
  EXPECT_EQ(sheet.name, "Peer \u00e9");
  EXPECT_EQ(sheet.headers, (SheetRow{"Name", "Value"}));
  // The blank row keeps its place as a row of empty texts and is counted, which makes seven rows
  // with the header. The large number appears in full, without an exponent.
  EXPECT_EQ(sheet.rows, (std::vector<SheetRow>{{"\u0416\u0436 \U0001F600", "-7"},
                                               {"", ""},
                                               {"big", "1000000000000000.5"},
                                               {"neg", "-123456.789"},
                                               {"when", "29/02/2024"},
                                               {"TRUE", "FALSE"}}));
  EXPECT_EQ(sheet.total_rows, 7u);
}

}  // namespace
}  // namespace zept::documents::office
