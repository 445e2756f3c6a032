// The workbooks that go to the spreadsheet reader, seen by everything that shows or loads a
// workbook: the XLSX adapter, the data file summary, the spreadsheet preview, excel_read and the
// accounting import. The same LibreOffice workbook in each format must give the same sheets.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents/adapters/shared.hpp"
#include "documents/adapters/xlsx.hpp"
#include "documents/data_summary.hpp"
#include "documents/previews.hpp"
#include "support/legacy_book.hpp"
#include "support/make_zip.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "tools/registry.hpp"

namespace zept::documents {
namespace {

namespace fs = std::filesystem;
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

// A copy of a fixture under the name it is read by; `format` is what the reader reports.
struct LegacyBook {
  std::string fixture;
  std::string name;
  std::string format;
};

// Each book holds the sheets `Sales`, `Empty` and `Long`, in that order. With the header row they
// have 5, 0 and 2501 rows; `Long` counts n from 1 to 2500 beside its double. The tests take their
// numbers from this.
const std::vector<LegacyBook> k_books = {
    {"legacy_book.xls", "legacy_book.xls", "xls"},
    {"legacy_book.xlsb", "legacy_book.xlsb", "xlsb"},
    {"legacy_book.ods", "legacy_book.ods", "ods"},
    // An Office Open XML package named .XLS goes through the trial order and reports "xls".
    {"legacy_book_calc.xlsx", "BOOK.XLS", "xls"},
};

class LegacyWorkbooks : public ::testing::Test {
 protected:
  // Copies the fixture under the name the case asks for, since the extension in that name takes
  // part in choosing the reader. The copy lives in the fixture's temporary directory, which is new
  // for each test.
  fs::path copy(const LegacyBook& book) {
    const fs::path path = m_dir.path() / book.name;
    fs::copy_file(k_workbooks / book.fixture, path, fs::copy_options::overwrite_existing);
    return path;
  }
  // The expected rows are asked for by format, so they may differ between formats, and the header
  // is put in front because the adapter renders it as the first table row.
  static std::vector<std::vector<std::string>> sales_table(const LegacyBook& book) {
    auto rows = testing_support::legacy_book_sales_rows(book.format);
    rows.insert(rows.begin(), testing_support::k_legacy_book_headers);
    return rows;
  }
  testing_support::TempDir m_dir;
};

TEST_F(LegacyWorkbooks, XlsxAdapterShowsEverySheet) {
  for (const LegacyBook& book : k_books) {
    SCOPED_TRACE(book.name);
    const auto items = adapters::xlsx::XlsxAdapter().extract(copy(book));
    ASSERT_TRUE(items) << items.error().display();
    // One item for each sheet, in workbook order; the empty sheet gets an item as well instead of
    // being left out.
    ASSERT_EQ(items->size(), 3u);
    const auto& sales = (*items)[0];
    EXPECT_EQ(sales.content,
              "### Sheet: `Sales`\n\n" + adapters::render_markdown_table(sales_table(book)));
    EXPECT_EQ(sales.metadata["format"], book.format);
    EXPECT_EQ(sales.metadata["confidence"], 0.95);
    EXPECT_EQ(sales.metadata["has_formulas"], false);
    EXPECT_EQ(sales.metadata["has_merged_cells"], false);
    // The adapter counts the header, so four data rows make 5. The workbook preview further down
    // leaves the header out of its count.
    EXPECT_EQ(sales.metadata["total_rows"], 5);
    EXPECT_EQ(sales.metadata["warnings"], json::Value::array());
    EXPECT_EQ((*items)[1].content, "### Sheet: `Empty`\n\n*(Empty worksheet)*");
    EXPECT_EQ((*items)[1].metadata["total_rows"], 0);
    // The table stops after the header and 2000 data rows. That is 2001 of 2501 rows, which leaves
    // the 500 named in the note, and the last row shown is n = 2000 with its double, 4000.
    EXPECT_TRUE((*items)[2].content.ends_with(
        "| 2000 | 4000 | \n\n*(... and 500 more rows. Total rows: 2501)*\n"))
        << (*items)[2].content.substr((*items)[2].content.size() - 200);
  }
}

TEST_F(LegacyWorkbooks, SummaryAndPreview) {
  for (const LegacyBook& book : k_books) {
    SCOPED_TRACE(book.name);
    const fs::path path = copy(book);
    const auto summary = summarize_data_file(path, book.name);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->kind, "spreadsheet");
    ASSERT_TRUE(summary->sheets);
    ASSERT_EQ(summary->sheets->size(), 3u);
    EXPECT_EQ(summary->sheets->at(0).headers, testing_support::k_legacy_book_headers);
    // Headers are kept apart from the rows here, so the first row is already data.
    EXPECT_EQ(summary->sheets->at(0).rows.front(),
              testing_support::legacy_book_sales_rows(book.format).front());
    // The summary counts header rows too and adds up the sheets: 5 for `Sales`, none for `Empty`,
    // 2501 for `Long`.
    EXPECT_EQ(summary->row_count, 5u + 2501u);
    EXPECT_NE(summary->summary.find(
                  "- **Sheet `Long`**: 2501 rows total | **Columns (2):** `n`, `double`"),
              std::string::npos)
        << summary->summary;

    const auto preview = build_workbook_preview(PreviewFile{path, book.name});
    ASSERT_TRUE(preview) << preview.error().display();
    EXPECT_EQ(preview->format, book.format);
    ASSERT_EQ(preview->sheets.size(), 3u);
    EXPECT_EQ(preview->sheets[0].rows, testing_support::legacy_book_sales_rows(book.format));
    EXPECT_EQ(preview->sheets[0].total_cols, 7u);
    EXPECT_EQ(preview->sheets[1].total_rows, 0u);
    // The preview takes the first row as the header, so 2501 rows become 2500. Unlike the adapter,
    // it hands over all of them without stopping at 2000.
    EXPECT_EQ(preview->sheets[2].total_rows, 2500u);
    EXPECT_EQ(preview->sheets[2].rows.size(), 2500u);
  }
}

TEST_F(LegacyWorkbooks, ExcelReadAndTheAccountingImport) {
  const auto registry = tools::ToolRegistry::with_builtin_tools();
  // One database serves all four books, so each import runs against what the earlier ones left
  // behind.
  const fs::path database = m_dir.path() / "workings" / ".analytics.db";
  for (const LegacyBook& book : k_books) {
    SCOPED_TRACE(book.name);
    const fs::path path = copy(book);
    auto read = registry.execute("excel_read", {{"path", path.string()}}, tools::ToolContext{});
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ((*read)["sheet_count"], 3);
    const std::string markdown = (*read)["markdown"];
    // Cell text must not break the Markdown table: the bar in "A|B" comes out escaped, and the
    // line break in the `South` row becomes a space.
    EXPECT_NE(markdown.find("| North | 15/03/2023 | 0.256 | 12 | 2.5 | 30 | A\\|B |"),
              std::string::npos)
        << markdown.substr(0, 600);
    EXPECT_NE(markdown.find("| South | 15/03/2023 | 0.5 | 3 | 1.2 | 3.6 | line1 line2 |"),
              std::string::npos);

    // The sheet is called `Long`; asking for "LONG" shows that its name is matched without regard
    // to case.
    auto loaded = registry.execute(
        "accounting_load_file",
        {{"file_path", path.string()}, {"sheet", "LONG"}, {"db_path", database.string()}},
        tools::ToolContext{});
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ((*loaded)["rowsLoaded"], 2500);
    // The sums of 1 to 2500 and of the doubles are 2500 * 2501 / 2 = 3126250 and twice that. Since
    // they are the same for every book, no import adds its rows to those of an earlier one. The
    // type shows that n is stored as a number and not as text.
    EXPECT_EQ(testing_support::run_sqlite3(database.string(),
                                           "SELECT sum(n), sum(\"double\"), typeof(n) FROM \"" +
                                               (*loaded)["tableName"].get<std::string>() + "\";")
                  .output,
              "3126250|6252500|integer\n");
  }
}

TEST_F(LegacyWorkbooks, DatesOfThe1904DateSystem) {
  // These workbooks count days from 1904, which makes a date's serial number 1462 lower than in
  // the 1900 system. 15/03/2023 is 43538 here instead of 45000; read with the wrong start it would
  // come out as 14/03/2019.
  for (const LegacyBook& book : {LegacyBook{"legacy_1904.xls", "old.xls", "xls"},
                                 LegacyBook{"legacy_1904.xlsb", "old.xlsb", "xlsb"}}) {
    SCOPED_TRACE(book.name);
    const auto items = adapters::xlsx::XlsxAdapter().extract(copy(book));
    ASSERT_TRUE(items) << items.error().display();
    EXPECT_EQ(items->at(0).content,
              "### Sheet: `Dates`\n\n" +
                  adapters::render_markdown_table({{"When"}, {"15/03/2023"}, {"29/02/2024"}}));
  }
}

// LibreOffice ends rows and sheets with blank repeats; a file may repeat a full row of values over
// the whole sheet. Neither may be expanded into billions of cells.
TEST_F(LegacyWorkbooks, OneRowRepeatedOverTheWholeSheetIsKeptWithinItsAllowance) {
  const fs::path path = m_dir.path() / "repeated.ods";
  // `Repeated` describes 1048576 rows of 16384 cells, about 17 billion values, in a few lines of
  // XML. `Trailing` has one value, with blank repeats filling the rest of the row and the sheet.
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:"
      "spreadsheet>"
      "<table:table table:name=\"Repeated\"><table:table-row "
      "table:number-rows-repeated=\"1048576\">"
      "<table:table-cell office:value-type=\"float\" office:value=\"7\" "
      "table:number-columns-repeated=\"16384\">"
      "<text:p>7</text:p></table:table-cell></table:table-row></table:table>"
      "<table:table table:name=\"Trailing\"><table:table-row><table:table-cell "
      "office:value-type=\"string\">"
      "<text:p>only</text:p></table:table-cell><table:table-cell "
      "table:number-columns-repeated=\"16383\"/>"
      "</table:table-row><table:table-row table:number-rows-repeated=\"1048575\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  testing_support::make_zip(
      path, json::Value::array({
                json::Value{{"name", "mimetype"},
                            {"text", "application/vnd.oasis.opendocument.spreadsheet"}},
                json::Value{{"name", "content.xml"}, {"text", content}},
            }));
  // The 64 rows kept, at 16384 columns each, come to 1048576 cells. The cut is made in whole rows,
  // so those that remain have their full width.
  const std::string warning =
      "Sheet Repeated: only the first 64 of 1048576 rows are kept (16384 columns)";
  const auto items = adapters::xlsx::XlsxAdapter().extract(path);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  // The total still gives the size the file declares, not the number of rows kept. The cut is told
  // only through the warning, and the confidence stays as it was.
  EXPECT_EQ((*items)[0].metadata["total_rows"], 1048576);
  EXPECT_EQ((*items)[0].metadata["warnings"], json::Value::array({warning}));
  EXPECT_EQ((*items)[0].metadata["confidence"], 0.95);
  // 1048576 declared rows less the 64 kept leave 1048512.
  EXPECT_TRUE(
      (*items)[0].content.ends_with("*(... and 1048512 more rows. Total rows: 1048576)*\n"));
  // The blank repeats are trimmed to the right and below, which leaves a table of one column with
  // a header and no data rows.
  EXPECT_EQ((*items)[1].content, "### Sheet: `Trailing`\n\n| only | \n| --- | \n");

  const auto preview = build_workbook_preview(PreviewFile{path, "repeated.ods"});
  ASSERT_TRUE(preview) << preview.error().display();
  const auto& sheet = preview->sheets.at(0);
  // The header comes off both counts: 1048576 becomes 1048575 in the total, and the 64 kept rows
  // become 63.
  EXPECT_EQ(sheet.total_rows, 1048575u);
  EXPECT_EQ(sheet.total_cols, 16384u);
  EXPECT_EQ(sheet.rows.size(), 63u);
  EXPECT_EQ(sheet.rows.back(), std::vector<std::string>(16384, "7"));
  EXPECT_EQ(preview->sheets.at(1).total_rows, 0u);  // its one row is the header
  EXPECT_EQ(preview->sheets.at(1).total_cols, 1u);
}

}  // namespace
}  // namespace zept::documents
