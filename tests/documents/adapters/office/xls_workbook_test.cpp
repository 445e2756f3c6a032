// The xls reader on workbooks saved by LibreOffice Calc (python3-xlrd telling the kinds of their
// cells), through the spreadsheet reader, the XLSX adapter and the preview, and on the BIFF8
// records of a workbook stream written here byte by byte where a case needs a record that no
// spreadsheet program is easily made to write.

#include "documents/adapters/office/xls_workbook.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "documents/adapters/office/typed_sheet.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/xlsx.hpp"
#include "documents/previews.hpp"
#include "support/file_text.hpp"
#include "support/legacy_book.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";
const fs::path k_support = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support";

std::string u16(std::uint32_t value) {
  return {char(value & 0xFF), char((value >> 8) & 0xFF)};
}
std::string u32(std::uint32_t value) {
  return u16(value & 0xFFFF) + u16(value >> 16);
}
std::string f64(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return u32(std::uint32_t(bits)) + u32(std::uint32_t(bits >> 32));
}
std::string record(std::uint16_t type, const std::string& body) {
  return u16(type) + u16(body.size()) + body;
}
std::string bof(std::uint16_t substream, std::uint16_t version = 0x0600) {
  return record(0x0809, u16(version) + u16(substream) + std::string(12, '\0'));
}
const std::string k_eof = record(0x000A, "");
std::string cell(std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
  return u16(row) + u16(column) + u16(xf);
}
// A string of 8-bit characters with a 16-bit length, as LABEL, STRING and FORMAT records hold it.
std::string narrow(const std::string& text) {
  return u16(text.size()) + '\0' + text;
}

struct SheetSource {
  std::string name;
  std::string records;     // between the sheet's BOF and EOF records
  std::uint8_t type = 0;   // 0 worksheet, 1 macro sheet, 2 chart
  std::uint8_t state = 0;  // 0 visible, 1 hidden
};

// A workbook stream: globals (BOF, the given records, a BOUNDSHEET8 per sheet, EOF), then each
// sheet's BOF, records and EOF at the position its entry names.
std::string workbook_stream(const std::string& globals_records,
                            const std::vector<SheetSource>& sheets) {
  auto entries = [&](std::vector<std::uint32_t> positions) {
    std::string out;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      out += record(0x0085, u32(positions[i]) + char(sheets[i].state) + char(sheets[i].type) +
                                char(sheets[i].name.size()) + '\0' + sheets[i].name);
    }
    return out;
  };
  std::vector<std::uint32_t> positions(sheets.size(), 0);
  std::size_t at =
      bof(5).size() + globals_records.size() + entries(positions).size() + k_eof.size();
  std::string body;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    positions[i] = std::uint32_t(at + body.size());
    body += bof(0x10) + sheets[i].records + k_eof;
  }
  return bof(5) + globals_records + entries(positions) + k_eof + body;
}

// XF 0 shows General, XF 1 a built-in date, XF 2 a custom date code, XF 3 a custom percentage.
std::string styles() {
  auto xf = [](std::uint16_t format) {
    return record(0x00E0, u16(0) + u16(format) + std::string(16, '\0'));
  };
  return record(0x041E, u16(164) + narrow("dd/mm/yyyy")) +
         record(0x041E, u16(165) + narrow("0.0%")) + xf(0) + xf(14) + xf(164) + xf(165);
}

std::vector<SheetRow> table(const Sheet& sheet) {
  std::vector<SheetRow> rows{sheet.headers};
  rows.insert(rows.end(), sheet.rows.begin(), sheet.rows.end());
  return rows;
}

Workbook read(const std::string& stream, std::optional<std::size_t> max_rows = std::nullopt) {
  auto workbook = read_xls_workbook_stream(stream, max_rows);
  EXPECT_TRUE(workbook) << workbook.error().text();
  return workbook ? *workbook : Workbook{};
}

TEST(XlsRecords, TypesEveryCellRecord) {
  const std::string sst = record(
      0x00FC, u32(2) + u32(2) + narrow("shared") + u16(2) + '\x01' + u16(0x0416) + u16(0x0436));
  const std::string cells =
      record(0x0203, cell(0, 0, 0) + f64(2.5)) +      // NUMBER
      record(0x0203, cell(0, 1, 1) + f64(45000)) +    // NUMBER under a built-in date
      record(0x0203, cell(0, 2, 2) + f64(45000.5)) +  // under a custom date code
      record(0x0203, cell(0, 3, 3) + f64(0.256)) +    // under a percentage: a number
      record(0x027E, cell(1, 0, 0) + u32((std::uint32_t(-12) << 2) | 2)) +  // RK integer
      record(0x027E, cell(1, 1, 0) + u32((1234u << 2) | 3)) +               // RK integer / 100
      record(0x027E,
             cell(1, 2, 1) + u32(std::uint32_t(std::bit_cast<std::uint64_t>(45000.0) >> 32))) +
      record(0x00BD, cell(2, 1, 0).substr(0, 4) + u16(0) + u32((7u << 2) | 2) + u16(1) +
                         u32((45000u << 2) | 2) +
                         u16(2)) +  // MULRK over columns B and C, each its XF
      record(0x0204, cell(3, 0, 0) + narrow("  label ")) +  // LABEL, trimmed
      record(0x0204, cell(3, 1, 0) + u16(2) + '\x01' + u16(0x0416) + u16(0x0436)) +
      record(0x00FD, cell(3, 2, 0) + u32(0)) + record(0x00FD, cell(3, 3, 0) + u32(1)) +
      record(0x00FD, cell(3, 4, 0) + u32(9)) +  // beyond the shared strings
      record(0x0205, cell(4, 0, 0) + '\x01' + '\0') + record(0x0205, cell(4, 1, 0) + '\0' + '\0') +
      record(0x0205, cell(4, 2, 0) + '\x07' + '\x01') +
      record(0x0205, cell(4, 3, 0) + '\x2A' + '\x01') +
      record(0x0006, cell(5, 0, 1) + f64(45000) + std::string(6, '\0')) +
      record(0x0006, cell(5, 1, 0) + "\0\0\0\0\0\0\xFF\xFF"s + std::string(6, '\0')) +
      record(0x04BC, std::string(10, '\0')) +  // a shared formula between them
      record(0x0207, narrow("from formula")) +
      record(0x0006, cell(5, 2, 0) + "\x01\0\x01\0\0\0\xFF\xFF"s + std::string(6, '\0')) +
      record(0x0006, cell(5, 3, 0) + "\x02\0\x24\0\0\0\xFF\xFF"s + std::string(6, '\0')) +
      record(0x0006, cell(5, 4, 0) + "\x03\0\0\0\0\0\xFF\xFF"s + std::string(6, '\0')) +
      record(0x0006, cell(5, 5, 0) + "\0\0\0\0\0\0\xFF\xFF"s +
                         std::string(6, '\0')) +  // its STRING never comes
      record(0x0203, cell(5, 6, 0) + f64(1)) +
      record(0x0207, narrow("stray")) + record(0x0201, cell(6, 0, 0)) +
      record(0x00BE, cell(6, 1, 0).substr(0, 4) + u16(0) + u16(0) + u16(2));
  const Workbook workbook = read(workbook_stream(styles() + sst, {{"Cells", cells}}));
  ASSERT_EQ(workbook.sheets.size(), 1u);
  const Sheet& sheet = workbook.sheets[0];
  EXPECT_EQ(sheet.name, "Cells");
  EXPECT_EQ(sheet.total_rows, 6u);  // the blank records of row 7 hold no value
  const std::vector<SheetRow> expected{
      {"2.5", "15/03/2023", "15/03/2023", "0.256", "", "", ""},
      {"-12", "12.34", "15/03/2023", "", "", "", ""},
      {"", "7", "15/03/2023", "", "", "", ""},
      {"label", "Жж", "shared", "Жж", "", "", ""},
      {"TRUE", "FALSE", "#ERROR(Div0)", "#ERROR(NA)", "", "", ""},
      {"15/03/2023", "from formula", "TRUE", "#ERROR(Num)", "", "", "1"},
  };
  EXPECT_EQ(table(sheet), expected);
}

// The used range a sheet declares before its cells only makes room for them: a range far larger
// than the sheet, reversed, empty or cut short changes nothing of what is read.
TEST(XlsRecords, TheDeclaredUsedRangeOnlyMakesRoom) {
  const std::string cells =
      record(0x0203, cell(0, 0, 0) + f64(1)) + record(0x0204, cell(1, 1, 0) + narrow("two"));
  const std::vector<SheetRow> expected{{"1", ""}, {"", "two"}};
  const std::vector<std::pair<const char*, std::string>> ranges = {
      {"as written", u32(0) + u32(2) + u16(0) + u16(2) + u16(0)},
      {"every cell of the format", u32(0) + u32(65536) + u16(0) + u16(256) + u16(0)},
      {"reversed", u32(9) + u32(2) + u16(7) + u16(2) + u16(0)},
      {"empty", u32(0) + u32(0) + u16(0) + u16(0) + u16(0)},
      {"cut short", u32(0) + u32(65536)},
  };
  for (const auto& [name, range] : ranges) {
    const Workbook workbook = read(workbook_stream("", {{"S", record(0x0200, range) + cells}}));
    ASSERT_EQ(workbook.sheets.size(), 1u) << name;
    EXPECT_EQ(table(workbook.sheets[0]), expected) << name;
  }
}

TEST(XlsRecords, ReadsSharedStringsAcrossContinueRecords) {
  // 1: ten characters, 8-bit, split after four; the rest in 16-bit characters.
  // 2: 16-bit characters split after one; the rest 8-bit.
  // 3: rich text with two runs and phonetic data; the runs cross into the next record.
  // 4: begins a record of its own, so that record has no flag byte.
  const std::string first = u32(4) + u32(4) + u16(10) + '\0' + "abcd";
  const std::string second = std::string("\x01") + u16(0x0436) + u16(0x0436) + u16(0x0436) +
                             u16(0x0436) + u16(0x0436) + u16(0x0436) + u16(3) + '\x01' +
                             u16(0x044F);
  const std::string third =
      std::string("\0", 1) + "xy" + u16(3) + '\x0C' + u16(2) + u32(5) + "pqr" + u32(0);
  const std::string fourth = u32(0) + "12345";
  const std::string fifth = u16(2) + '\0' + "ok";
  const std::string sst = record(0x00FC, first) + record(0x003C, second) + record(0x003C, third) +
                          record(0x003C, fourth) + record(0x003C, fifth);
  const std::string cells =
      record(0x00FD, cell(0, 0, 0) + u32(0)) + record(0x00FD, cell(1, 0, 0) + u32(1)) +
      record(0x00FD, cell(2, 0, 0) + u32(2)) + record(0x00FD, cell(3, 0, 0) + u32(3)) +
      // A formula's text result continued with a flag of its own, like a shared string.
      record(0x0006, cell(4, 0, 0) + "\0\0\0\0\0\0\xFF\xFF"s + std::string(6, '\0')) +
      record(0x0207, u16(5) + '\0' + "ab") +
      record(0x003C, "\x01"s + u16(0x0436) + u16(0x0436) + u16(0x0436));
  const Workbook workbook = read(workbook_stream(sst, {{"Strings", cells}}));
  ASSERT_EQ(workbook.sheets.size(), 1u);
  const std::vector<SheetRow> expected{{"abcdжжжжжж"}, {"яxy"}, {"pqr"}, {"ok"}, {"abжжж"}};
  EXPECT_EQ(table(workbook.sheets[0]), expected);
}

TEST(XlsRecords, ReadsWorksheetsInOrderAndOnlyWorksheets) {
  const std::string one = record(0x0203, cell(0, 0, 0) + f64(1));
  const std::string embedded_chart = bof(0x20) + record(0x0203, cell(0, 1, 0) + f64(99)) + k_eof;
  const Workbook workbook = read(
      workbook_stream(record(0x0022, u16(1)),
                      {{"First", one + embedded_chart + record(0x0203, cell(1, 0, 1) + f64(43538))},
                       {"Chart", one, 2},
                       {"Macros", one, 1},
                       {"Hidden", one, 0, 1},
                       {"Empty", ""}}));
  ASSERT_EQ(workbook.sheets.size(), 3u);
  EXPECT_EQ(workbook.sheets[0].name, "First");
  EXPECT_EQ(table(workbook.sheets[0]),
            (std::vector<SheetRow>{{"1"}, {"43538"}}));  // no XF: no date
  EXPECT_EQ(workbook.sheets[1].name, "Hidden");
  EXPECT_EQ(workbook.sheets[2].name, "Empty");
  EXPECT_TRUE(workbook.sheets[2].headers.empty());
  EXPECT_EQ(workbook.sheets[2].total_rows, 0u);

  // The 1904 date system (DATEMODE 1) moves every date by 1462 days.
  const std::string dated = record(0x0203, cell(0, 0, 1) + f64(43538));
  EXPECT_EQ(
      read(workbook_stream(styles() + record(0x0022, u16(1)), {{"D", dated}})).sheets[0].headers,
      SheetRow{"15/03/2023"});
  EXPECT_EQ(
      read(workbook_stream(styles() + record(0x0022, u16(0)), {{"D", dated}})).sheets[0].headers,
      SheetRow{"14/03/2019"});
}

TEST(XlsRecords, FailsOnWhatIsNoBiff8Workbook) {
  const struct {
    std::string stream;
    std::string error;
  } cases[] = {
      {"", "the Workbook stream does not begin with a BIFF record"},
      {"plain text, not a workbook", "the Workbook stream does not begin with a BIFF record"},
      {bof(5, 0x0500) + k_eof, "the workbook is stored in BIFF version 0x0500, not BIFF8"},
      {bof(0x10) + k_eof, "the Workbook stream does not begin with the workbook's globals"},
      {bof(5) + record(0x002F, std::string(54, '\0')) + k_eof, "the workbook is encrypted"},
  };
  for (const auto& c : cases) {
    const auto workbook = read_xls_workbook_stream(c.stream, std::nullopt);
    ASSERT_FALSE(workbook) << c.error;
    EXPECT_EQ(workbook.error().text(), c.error);
  }
}

TEST(XlsRecords, StaysWithinTheStreamOnDamagedRecords) {
  const std::string good = record(0x0203, cell(0, 0, 0) + f64(1));
  // A record that claims more bytes than the stream has ends the sheet; what came before stays.
  std::string cut = workbook_stream("", {{"Cut", good + u16(0x0203) + u16(2000) + "short"}});
  Workbook workbook = read(cut);
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_EQ(workbook.sheets[0].headers, SheetRow{"1"});

  // Counts far beyond the bytes: shared strings, a string's length, a MULRK's cells, a sheet's
  // position; a DIMENSIONS record that claims the whole grid; records too short for their kind.
  const std::string sst = record(0x00FC, u32(0xFFFFFFFF) + u32(0xFFFFFFFF) + u16(0xFFFF) + '\x0C' +
                                             u16(0xFFFF) + u32(0xFFFFFFFF) + "ab");
  const std::string cells = record(0x0200, u32(0) + u32(65536) + u16(0) + u16(256) + u16(0)) +
                            record(0x00FD, cell(0, 1, 0) + u32(0)) +
                            record(0x00BD, cell(0, 2, 0) + "\x01") +
                            record(0x0204, cell(0, 3, 0) + u16(0xFFFF) + '\x01' + "ab") +
                            record(0x0203, cell(0, 4, 0)) + record(0x0006, cell(0, 5, 0)) +
                            record(0x027E, cell(0, 6, 0)) + record(0x0205, cell(0, 7, 0)) + good;
  std::string stream = workbook_stream(sst, {{"Bounds", cells}});
  workbook = read(stream);
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_EQ(table(workbook.sheets[0]), (std::vector<SheetRow>{{"1"}}));

  std::string pointing_away =
      bof(5) + record(0x0085, u32(0x7FFFFFFF) + '\0' + '\0' + '\x01' + '\0' + "X") + k_eof;
  EXPECT_TRUE(read(pointing_away).sheets.empty());
}

Result<Workbook> read_file(const fs::path& path,
                           std::optional<std::size_t> max_rows = std::nullopt) {
  return read_xls_workbook(testing_support::read_file_text(path), max_rows);
}

// The Sales sheet, its header first.
const std::vector<SheetRow> k_sales = [] {
  auto rows = testing_support::legacy_book_sales_rows("xls");
  rows.insert(rows.begin(), testing_support::k_legacy_book_headers);
  return rows;
}();

TEST(XlsWorkbook, ReadsTheLibreOfficeWorkbooks) {
  auto workbook = read_file(k_workbooks / "legacy_book.xls", 2000);
  ASSERT_TRUE(workbook) << workbook.error().text();
  ASSERT_EQ(workbook->sheets.size(), 3u);
  EXPECT_EQ(workbook->sheets[0].name, "Sales");
  EXPECT_EQ(table(workbook->sheets[0]), k_sales);
  EXPECT_EQ(workbook->sheets[0].total_rows, 5u);
  EXPECT_EQ(workbook->sheets[1].name, "Empty");
  EXPECT_TRUE(workbook->sheets[1].headers.empty());
  EXPECT_TRUE(workbook->sheets[1].rows.empty());
  const Sheet& long_sheet = workbook->sheets[2];
  EXPECT_EQ(long_sheet.name, "Long");
  EXPECT_EQ(long_sheet.total_rows, 2501u);
  ASSERT_EQ(long_sheet.rows.size(), 2000u);
  EXPECT_EQ(long_sheet.headers, (SheetRow{"n", "double"}));
  EXPECT_EQ(long_sheet.rows.back(), (SheetRow{"2000", "4000"}));
  EXPECT_TRUE(workbook->warnings.empty());

  auto dates = read_file(k_workbooks / "legacy_1904.xls");
  ASSERT_TRUE(dates) << dates.error().text();
  ASSERT_EQ(dates->sheets.size(), 1u);
  EXPECT_EQ(table(dates->sheets[0]),
            (std::vector<SheetRow>{{"When"}, {"15/03/2023"}, {"29/02/2024"}}));

  // Long shared strings cross the bounds of their records, 8-bit and 16-bit.
  auto strings = read_file(k_workbooks / "legacy_long_strings.xls");
  ASSERT_TRUE(strings) << strings.error().text();
  ASSERT_EQ(strings->sheets.size(), 1u);
  const auto rows = table(strings->sheets[0]);
  ASSERT_EQ(rows.size(), 304u);
  auto repeat = [](const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
      out += part;
    return out;
  };
  EXPECT_EQ(rows[300][0], "word 299");
  // Compared as booleans: a failure would print some 20,000 bytes.
  std::string latin = repeat("Latin-1 café ", 900);
  latin.pop_back();  // the last blank is trimmed
  EXPECT_TRUE(rows[301][0] == latin) << rows[301][0].size() << " bytes";
  std::string mixed =
      repeat("Latin-1 café ", 300) + repeat("Кириллица ", 300) + repeat("plain ascii ", 300);
  mixed.pop_back();
  EXPECT_TRUE(rows[302][0] == mixed) << rows[302][0].size() << " bytes";
  EXPECT_EQ(rows[303][0], "after");
}

// python3-xlrd's kind of every cell, typed as this reader types it, gives the text that the reader
// gives: dates where xlrd sees dates, numbers, booleans and error codes where it sees them.
TEST(XlsWorkbook, TypesCellsAsXlrdDoes) {
  for (const char* name : {"legacy_book.xls", "legacy_1904.xls", "legacy_long_strings.xls"}) {
    const fs::path path = k_workbooks / name;
    const auto oracle = json::parse_text(testing_support::run_shell(
        "/usr/bin/python3 '" + (k_support / "xls_cell_kinds.py").string() + "' '" + path.string() +
        "'"));
    ASSERT_TRUE(oracle) << name;
    const bool date1904 = (*oracle)["datemode"].get<int>() == 1;
    auto workbook = read_file(path);
    ASSERT_TRUE(workbook) << workbook.error().text();
    const auto& sheets = (*oracle)["sheets"];
    ASSERT_EQ(workbook->sheets.size(), sheets.size()) << name;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      const Sheet& sheet = workbook->sheets[s];
      const auto& rows = sheets[s]["rows"];
      EXPECT_EQ(sheet.name, sheets[s]["name"].get<std::string>());
      ASSERT_EQ(sheet.total_rows, rows.size()) << sheet.name;
      const auto ours = rows.empty() ? std::vector<SheetRow>{} : table(sheet);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(ours[r].size(), rows[r].size()) << sheet.name << " row " << r;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          const auto& value = rows[r][c][1];
          TypedCell cell;
          switch (rows[r][c][0].get<int>()) {
            case 1:
              cell = value.get<std::string>();
              break;
            case 2:
              cell = value.get<double>();
              break;
            case 3:
              cell = DateTimeSerial{value.get<double>()};
              break;
            case 4:
              cell = value.get<int>() != 0;
              break;
            case 5:
              cell = *cell_error_from_code(value.get<std::uint8_t>());
              break;
            default:
              break;
          }
          EXPECT_EQ(ours[r][c], typed_cell_text(cell, date1904))
              << name << " " << sheet.name << " " << r << "," << c;
        }
      }
    }
  }
}

TEST(XlsWorkbook, ReachesTheSpreadsheetReaderTheAdapterAndThePreview) {
  testing_support::TempDir dir;
  const std::string bytes = testing_support::read_file_text(k_workbooks / "legacy_book.xls");
  for (const char* name : {"BOOK.XLS", "book.txt", "text.xls", "book"}) {
    testing_support::write_file_text(dir.path() / name,
                                     std::string(name) == "text.xls" ? "just text\n" : bytes);
  }
  for (const auto& [name, format] :
       {std::pair{"BOOK.XLS", "xls"}, {"book.txt", "txt"}, {"book", "xls"}}) {
    auto workbook = read_spreadsheet(dir.path() / name, std::nullopt);
    ASSERT_TRUE(workbook) << name << ": " << workbook.error().text();
    EXPECT_EQ(workbook->format, format);
    EXPECT_EQ(workbook->confidence, 0.95);
    ASSERT_EQ(workbook->sheets.size(), 3u);
    EXPECT_EQ(table(workbook->sheets[0]), k_sales);
  }
  const auto text = read_spreadsheet(dir.path() / "text.xls", std::nullopt);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().display().starts_with("validation error: Failed to open spreadsheet: "))
      << text.error().display();
  const auto old = read_spreadsheet(k_workbooks / "legacy_biff5.xls", std::nullopt);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().display(),
            "validation error: Failed to open spreadsheet: the workbook is in the BIFF5 format or "
            "older (a \"Book\" "
            "stream); only BIFF8 workbooks are read");

  const auto items = adapters::xlsx::XlsxAdapter{}.extract(k_workbooks / "legacy_book.xls");
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_NE((*items)[0].content.find("| North | 15/03/2023 | 0.256 | 12 | 2.5 | 30 |"),
            std::string::npos)
      << (*items)[0].content;
  EXPECT_NE((*items)[1].content.find("*(Empty worksheet)*"), std::string::npos);
  EXPECT_NE((*items)[2].content.find("*(... and 500 more rows. Total rows: 2501)*"),
            std::string::npos);
  const json::Value& metadata = (*items)[0].metadata;
  EXPECT_EQ(metadata["format"], "xls");
  EXPECT_EQ(metadata["confidence"], 0.95);
  EXPECT_EQ(metadata["has_formulas"], false);
  EXPECT_EQ(metadata["has_merged_cells"], false);
  EXPECT_EQ(metadata["warnings"], json::Value::array());

  const auto preview =
      build_spreadsheet_preview({k_workbooks / "legacy_book.xls", "legacy_book.xls"});
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->format, "xls");
  ASSERT_EQ(preview->sheets.size(), 3u);
  EXPECT_EQ(preview->sheets[0].headers, k_sales[0]);
  EXPECT_EQ(preview->sheets[0].rows, std::vector<SheetRow>(k_sales.begin() + 1, k_sales.end()));
  EXPECT_EQ(preview->sheets[0].total_cols, 7u);
  EXPECT_TRUE(preview->sheets[1].rows.empty());
  EXPECT_EQ(preview->sheets[2].total_rows, 2500u);
}

}  // namespace
}  // namespace zept::documents::office
