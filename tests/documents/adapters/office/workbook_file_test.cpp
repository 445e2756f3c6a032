// The spreadsheet reader by format: the extension as written chooses the reader, other names go
// through the trial order; an Office Open XML package read this way gives typed cells, not the
// formatted texts of the XLSX reader; open errors and files that are no regular files.

#include "documents/adapters/office/workbook_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/legacy_book.hpp"
#include "support/make_zip.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

class ReadSpreadsheet : public ::testing::Test {
 protected:
  fs::path copy(const std::string& fixture, const std::string& name) {
    const fs::path path = m_dir.path() / name;
    fs::copy_file(k_workbooks / fixture, path);
    return path;
  }
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = m_dir.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing_support::TempDir m_dir;
};

TEST_F(ReadSpreadsheet, FormatByTheExtensionAsWrittenElseTheTrialOrder) {
  struct Case {
    std::string name;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"book.xlsx", "xlsx"},     {"BOOK.XLS", "xls"}, {"book.Xlsx", "xlsx"},
      {"book.txt", "txt"},       {"book", "xls"},     {"book.\xff\xfe", "xls"},
      {"book.tar.XLSB", "xlsb"},
  };
  // The same workbook as an Office Open XML package and as a legacy binary file: whatever its
  // name, the trial order finds its format.
  for (const std::string fixture : {"legacy_book_calc.xlsx", "legacy_book.xls"}) {
    for (const Case& c : cases) {
      // A known extension tries its own format alone.
      if (fixture.ends_with(".xls") && c.name.ends_with("xlsx"))
        continue;
      const auto workbook = read_spreadsheet(copy(fixture, c.name), 2000);
      ASSERT_TRUE(workbook) << fixture << " as " << c.name << ": " << workbook.error().display();
      EXPECT_EQ(workbook->format, c.format) << c.name;
      EXPECT_EQ(workbook->confidence, 0.95);
      EXPECT_TRUE(workbook->warnings.empty());
      ASSERT_EQ(workbook->sheets.size(), 3u) << c.name;
      EXPECT_EQ(workbook->sheets[0].headers, testing_support::k_legacy_book_headers);
      EXPECT_EQ(workbook->sheets[0].rows, testing_support::legacy_book_sales_rows("xls"));
      fs::remove(m_dir.path() / c.name);
    }
  }
}

TEST_F(ReadSpreadsheet, PackagesGiveTypedCellsNotFormattedTexts) {
  // Saved by LibreOffice Calc with the results of its formulas: percentages as their numbers, a
  // date-time as its date, a time as its serial, the merged cell not filled, no flags.
  const auto calc = read_spreadsheet(copy("legacy_book_calc.xlsx", "calc.XLS"), std::nullopt);
  ASSERT_TRUE(calc) << calc.error().display();
  const Sheet& sales = calc->sheets[0];
  EXPECT_EQ(sales.name, "Sales");
  EXPECT_EQ(sales.rows, testing_support::legacy_book_sales_rows("xls"));
  EXPECT_EQ(sales.total_rows, 5u);
  EXPECT_FALSE(sales.has_formulas);
  EXPECT_FALSE(sales.has_merged_cells);
  EXPECT_EQ(calc->sheets[1].name, "Empty");
  EXPECT_TRUE(calc->sheets[1].headers.empty());
  EXPECT_EQ(calc->sheets[1].total_rows, 0u);
  const Sheet& long_sheet = calc->sheets[2];
  EXPECT_EQ(long_sheet.total_rows, 2501u);
  EXPECT_EQ(long_sheet.rows.size(), 2500u);
  EXPECT_EQ(long_sheet.rows.back(), (SheetRow{"2500", "5000"}));

  // Written by openpyxl, whose formulas carry no results: those cells are blank.
  const auto source = read_spreadsheet(copy("legacy_book_source.xlsx", "source.txt"), 3);
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->sheets[0].rows,
            (std::vector<SheetRow>{{"North", "15/03/2023", "0.256", "12", "2.5", "", "A|B"},
                                   {"South", "15/03/2023", "0.5", "3", "1.2", "", "line1\nline2"},
                                   {"West", "01/01/2023", "0.125", "7", "", "", ""}}));
  EXPECT_EQ(source->sheets[2].rows.size(), 3u);
  EXPECT_EQ(source->sheets[2].total_rows, 2501u);

  // The 1904 date system of a package.
  const auto old = read_spreadsheet(copy("calc_1904.xlsx", "old"), std::nullopt);
  ASSERT_TRUE(old) << old.error().display();
  ASSERT_FALSE(old->sheets.empty());
  EXPECT_EQ(old->sheets[0].rows.at(0).at(0), "15/03/2023");
}

TEST_F(ReadSpreadsheet, OpenErrors) {
  struct Case {
    fs::path path;
    std::string display;  // the whole display text, or its start when it ends in "..."
  };
  const std::string zip_of_nothing = [&] {
    testing_support::make_zip(m_dir.path() / "parts.zip",
                              json::Value::array({json::Value{{"name", "a.txt"}, {"text", "a"}}}));
    std::ifstream in(m_dir.path() / "parts.zip", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::vector<Case> cases = {
      {write("notes.txt", "just some text\n"),
       "validation error: Failed to open spreadsheet: Cannot detect file format"},
      {write("notes", ""),
       "validation error: Failed to open spreadsheet: Cannot detect file format"},
      {write("parts.XLSX", zip_of_nothing),
       "validation error: Failed to open spreadsheet: Cannot detect file format"},
      {write("notes.xlsx", "just some text\n"),
       "validation error: Failed to open spreadsheet: ..."},
      {write("parts.xlsx", zip_of_nothing),
       "validation error: Failed to open spreadsheet: no xl/workbook.xml in the package"},
      {write("notes.xls", "just some text\n"), "validation error: Failed to open spreadsheet: ..."},
      {write("notes.xlsb", "just some text\n"),
       "validation error: Failed to open spreadsheet: ..."},
      {write("notes.ods", "just some text\n"), "validation error: Failed to open spreadsheet: ..."},
  };
  for (const Case& c : cases) {
    const auto read = read_spreadsheet(c.path, std::nullopt);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind(), ErrorKind::Validation) << c.path;
    const std::string display = read.error().display();
    if (c.display.ends_with("...")) {
      EXPECT_TRUE(display.starts_with(c.display.substr(0, c.display.size() - 3))) << display;
      // A known extension reports its own reader's error, not the trial's.
      EXPECT_EQ(display.find("Cannot detect file format"), std::string::npos) << display;
      EXPECT_GT(display.size(), c.display.size()) << display;
    } else {
      EXPECT_EQ(display, c.display) << c.path;
    }
  }
}

TEST_F(ReadSpreadsheet, OnlyRegularFilesAreRead) {
  // A FIFO would block the reader for ever; a folder is no workbook either.
  const fs::path fifo = m_dir.path() / "pipe.xls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = m_dir.path() / "folder.ods";
  fs::create_directory(folder);
  const fs::path link = m_dir.path() / "zero.xlsb";
  fs::create_symlink("/dev/zero", link);
  for (const fs::path& path : {fifo, folder, link}) {
    const auto read = read_workbook_file(path, 10, "invalid xlsx archive: ");
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().kind(), ErrorKind::Plain) << path;
    EXPECT_EQ(read.error().text(), "not a regular file: " + path.string());
  }
  const auto missing = read_spreadsheet(m_dir.path() / "missing.xls", std::nullopt);
  ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace zept::documents::office
