// The workbooks that go to the spreadsheet reader, seen by everything that shows or loads a
// workbook: the XLSX adapter, the data file summary, the spreadsheet preview, excel_read and the
// accounting import. The same LibreOffice workbook in each format must give the same sheets.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "context/adapters/shared.hpp"
#include "context/adapters/xlsx.hpp"
#include "context/data_summary.hpp"
#include "context/previews.hpp"
#include "support/legacy_book.hpp"
#include "support/make_zip.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "tools/registry.hpp"

namespace zept::context {
namespace {

namespace fs = std::filesystem;
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

// A copy of a fixture under the name it is read by; `format` is what the reader reports.
struct LegacyBook {
  // File name below k_workbooks. The tests read the copy and leave this file untouched.
  std::string fixture;
  std::string name;
  // Besides being the expected value, this is passed to legacy_book_sales_rows, so it also selects
  // the cell texts the test expects.
  std::string format;
};

// Each test walks the whole list, so a new row here runs through the adapter, the summary, the
// preview and both tools.
const std::vector<LegacyBook> k_books = {
    // An Office Open XML package named .XLS goes through the trial order and reports "xls".
    {"legacy_book_calc.xlsx", "BOOK.XLS", "xls"},
};

class LegacyWorkbooks : public ::testing::Test {
 protected:
  // The copy lands in the temporary directory of the running test. overwrite_existing lets two
  // books use the same name, where a plain copy_file would throw on the second one.
  fs::path copy(const LegacyBook& book) {
    const fs::path path = m_dir.path() / book.name;
    fs::copy_file(k_workbooks / book.fixture, path, fs::copy_options::overwrite_existing);
    return path;
  }
  // The helper returns data rows only. The headings go in front because the rendered Markdown
  // table takes its first row as the heading line.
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
    // A failed result has no items to dereference, so the test has to stop here. That also skips
    // the books after this one.
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 3u);
    const auto& sales = (*items)[0];
    EXPECT_EQ(sales.content, "### Sheet: `Sales`\n\n" + adapters::render_markdown_table(sales_table(book)));
    EXPECT_EQ(sales.metadata["format"], book.format);
    EXPECT_EQ(sales.metadata["confidence"], 0.95);
    EXPECT_EQ(sales.metadata["has_formulas"], false);
    EXPECT_EQ(sales.metadata["has_merged_cells"], false);
    EXPECT_EQ(sales.metadata["total_rows"], 5);
    EXPECT_EQ(sales.metadata["warnings"], json::Value::array());
    // A sheet without cells still gives an item, so items stay in sheet order and `Long` is found
    // at index 2.
    EXPECT_EQ((*items)[1].content, "### Sheet: `Empty`\n\n*(Empty worksheet)*");
    EXPECT_EQ((*items)[1].metadata["total_rows"], 0);
    // Total rows count the heading. `Long` has 1 heading and 2500 data rows, 2501 together; the
    // table shows the heading and data rows 1 to 2000, which leaves 2501 - 2001 = 500 for the
    // closing note.
    EXPECT_TRUE((*items)[2].content.ends_with("| 2000 | 4000 | \n\n*(... and 500 more rows. Total rows: 2501)*\n"))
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
    // The summary splits the headings from the rows, so the first row here is the first data row.
    EXPECT_EQ(summary->sheets->at(0).rows.front(), testing_support::legacy_book_sales_rows(book.format).front());
    // Heading rows are counted too: 5 for `Sales`, 0 for `Empty` and 2501 for `Long`.
    EXPECT_EQ(summary->row_count, 5u + 2501u);
    EXPECT_NE(summary->summary.find("- **Sheet `Long`**: 2501 rows total | **Columns (2):** `n`, `double`"),
              std::string::npos)
        << summary->summary;

    const auto preview = build_workbook_preview(PreviewFile{path, book.name});
    ASSERT_TRUE(preview) << preview.error().display();
    EXPECT_EQ(preview->format, book.format);
    ASSERT_EQ(preview->sheets.size(), 3u);
    EXPECT_EQ(preview->sheets[0].rows, testing_support::legacy_book_sales_rows(book.format));
    EXPECT_EQ(preview->sheets[0].total_cols, 7u);
    EXPECT_EQ(preview->sheets[1].total_rows, 0u);
    // total_rows includes the heading row while rows holds only data, hence 2501 here and 2500
    // below.
    EXPECT_EQ(preview->sheets[2].total_rows, 2501u);
    EXPECT_EQ(preview->sheets[2].rows.size(), 2500u);
  }
}

TEST_F(LegacyWorkbooks, ExcelReadAndTheAccountingImport) {
  const auto registry = tools::ToolRegistry::with_builtin_tools();
  // The test does not create the `workings` folder, so the load has to do it before SQLite can
  // open the database file.
  const fs::path database = m_dir.path() / "workings" / ".analytics.db";
  for (const LegacyBook& book : k_books) {
    SCOPED_TRACE(book.name);
    const fs::path path = copy(book);
    auto read = registry.execute("excel_read", {{"path", path.string()}}, tools::ToolContext{});
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ((*read)["sheet_count"], 3);
    const std::string markdown = (*read)["markdown"];
    // The cell text is A|B. Its bar must come out escaped, or Markdown would read it as a column
    // border and the row would gain an eighth cell.
    EXPECT_NE(markdown.find("| North | 15/03/2023 | 0.256 | 12 | 2.5 | 30 | A\\|B |"), std::string::npos)
        << markdown.substr(0, 600);
    EXPECT_NE(markdown.find("| South | 15/03/2023 | 0.5 | 3 | 1.2 | 3.6 | line1 line2 |"), std::string::npos);

    // The sheet is called `Long` in the workbook; asking for "LONG" shows that the name is matched
    // without regard to case.
    auto loaded = registry.execute(
        "accounting_load_file", {{"file_path", path.string()}, {"sheet", "LONG"}, {"db_path", database.string()}},
        tools::ToolContext{});
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ((*loaded)["rowsLoaded"], 2500);
    // n runs from 1 to 2500, so its sum is 2500 * 2501 / 2 = 3126250, and the second column holds
    // twice that. SQLite prints a sum without a decimal part only if every value added is an
    // integer, so numbers stored as text or as floating point would change this output.
    EXPECT_EQ(testing_support::run_sqlite3(database.string(),
                                           "SELECT sum(n), sum(\"double\"), typeof(n) FROM \"" +
                                               (*loaded)["tableName"].get<std::string>() + "\";")
                  .output,
              "3126250|6252500|integer\n");
  }
}

}  // namespace
}  // namespace zept::context
