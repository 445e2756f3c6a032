// The workbook adapter on the workbooks written by openpyxl and saved again by LibreOffice: one
// item per sheet with its table, note and metadata, the extensions it takes, and its failures.

#include "documents/adapters/xlsx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::adapters::xlsx {
namespace {

namespace fs = std::filesystem;

// Checks the workbook adapter against stored workbooks that hold the same data but were saved by
// different programs. Each sheet becomes one item with a heading, a Markdown table and its own
// metadata. The first test pins the exact output of one copy, and the second uses it as the
// measure for the others. The last test covers what the adapter takes or refuses, including an
// archive that holds no sheet.
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

TEST(XlsxAdapter, GivesOneItemPerSheetOfTheLibreOfficeWorkbook) {
  const fs::path path = k_workbooks / "calc_book.xlsx";
  auto items = XlsxAdapter().extract(path);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 3u);
  const auto& sales = (*items)[0];
  // The sheet name follows a "#", so items from one file stay apart while still naming it.
  EXPECT_EQ(sales.source, path.string() + "#Sales");
  EXPECT_EQ((*items)[1].source, path.string() + "#Empty");
  EXPECT_EQ((*items)[2].source, path.string() + "#Long");
  EXPECT_EQ(sales.mime, k_xlsx_mime);
  // 36 characters is the length of a UUID in its usual text form.
  EXPECT_EQ(sales.id.size(), 36u);
  EXPECT_NE(sales.id, (*items)[1].id);
  // Cells are shown as formatted, so shares are percentages and dates are day first. The merged
  // note is repeated in each row it covers, which keeps each row complete when read alone. The bar
  // in a cell is escaped, and the line break in the last column becomes a space.
  EXPECT_EQ(sales.content,
            "### Sheet: `Sales`\n\n"
            "| Item | Date | Share | Rate | Growth | Third | Time | Flag | Error | Note | Text | \n"
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | \n"
            "| A\\|B | 15/03/2023 | 26% | 50.00% | 12.5% | 0.3333 | 0.75 | TRUE | #DIV/0! | Merged "
            "note | line1 line2 | \n"
            "| Pears | 29/02/2024 | 10% | 25.00% | 5.0% | 0.6667 | 0.2708 | FALSE | #N/A | Merged "
            "note | plain | \n"
            "| Plums | 15/03/2023 | 100% | 12.50% | 100.0% | 2 | 0.5 | TRUE | #DIV/0! | Merged "
            "note | last | \n");
  // total_rows counts the header too: three data rows give 4.
  EXPECT_EQ(
      json::dump(sales.metadata),
      R"({"adapter":"xlsx","confidence":0.98,"format":"xlsx","has_formulas":true,"has_merged_cells":true,)"
      R"("sheet":"Sales","total_rows":4,"warnings":[]})");
  EXPECT_EQ((*items)[1].content, "### Sheet: `Empty`\n\n*(Empty worksheet)*");
  EXPECT_EQ((*items)[1].metadata["total_rows"], 0);
  // 2500 data rows: the header and 2000 rows are shown, the rest only counted.
  const std::string& long_sheet = (*items)[2].content;
  // 2501 rows less the header and the 2000 shown leave 500.
  EXPECT_TRUE(
      long_sheet.ends_with("| 2000 | 4000 | \n\n*(... and 500 more rows. Total rows: 2501)*\n"))
      << long_sheet.substr(long_sheet.size() - 200);
  EXPECT_EQ(long_sheet.find("| 2001 |"), std::string::npos);
  EXPECT_EQ((*items)[2].metadata["has_formulas"], false);
}

TEST(XlsxAdapter, ReadsEveryCopyOfTheWorkbookAlike) {
  // openpyxl's own file: built-in time format and formulas without cached results.
  auto source = XlsxAdapter().extract(k_workbooks / "openpyxl_book.xlsx");
  ASSERT_TRUE(source) << source.error().display();
  // The third-value and error columns are empty because this file stores formulas without results,
  // and none are worked out here. The time is 0.75 of a day, shown as 18:00:00, where the
  // LibreOffice copy shows the bare number.
  EXPECT_NE(
      source->front().content.find(
          "| A\\|B | 15/03/2023 | 26% | 50.00% | 12.5% |  | 18:00:00 | TRUE |  | Merged note |"),
      std::string::npos)
      << source->front().content;

  auto calc = XlsxAdapter().extract(k_workbooks / "calc_book.xlsx");
  auto repacked = XlsxAdapter().extract(k_workbooks / "repacked_book.xlsx");
  ASSERT_TRUE(calc && repacked);
  // The loop below uses one index for both lists, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(repacked->size(), calc->size());
  for (std::size_t i = 0; i < calc->size(); ++i) {
    // Only content and metadata are compared; the source holds the file's path and so differs
    // between the copies.
    EXPECT_EQ((*repacked)[i].content, (*calc)[i].content) << i;
    EXPECT_EQ((*repacked)[i].metadata, (*calc)[i].metadata) << i;
  }

  // These workbooks count days from 1904, which makes their stored numbers 1462 smaller than in
  // the usual system: 15/03/2023 is 43538 instead of 45000. Both must give the same dates.
  for (const char* name : {"calc_1904.xlsx", "openpyxl_1904.xlsx"}) {
    auto dates = XlsxAdapter().extract(k_workbooks / name);
    ASSERT_TRUE(dates) << name;
    EXPECT_EQ(dates->front().content,
              "### Sheet: `Dates`\n\n| When | \n| --- | \n| 15/03/2023 | \n| 29/02/2024 | \n")
        << name;
  }
}

TEST(XlsxAdapter, TakesWorkbookExtensionsAndRefusesOtherFiles) {
  const XlsxAdapter adapter;
  // The folder does not exist, so the name alone decides, in any mix of upper and lower case.
  for (const char* name : {"Report.XLSX", "a.XlTx", "b.ods", "c.xlsm", "d.XLSB", "e.xls"}) {
    EXPECT_TRUE(adapter.can_handle(fs::path("/nowhere") / name)) << name;
  }
  // Neither a bare "xlsx" nor the hidden name ".xlsx" has an extension, and only the last
  // extension counts.
  for (const char* name : {"book.csv", "xlsx", ".xlsx", "a.xlsx.txt", "b.xl"}) {
    EXPECT_FALSE(adapter.can_handle(fs::path("/nowhere") / name)) << name;
  }

  testing_support::TempDir dir;
  testing_support::write_file_text(dir.path() / "text.xlsx", "just some text");
  auto text = adapter.extract(dir.path() / "text.xlsx");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().display().starts_with("validation error: invalid xlsx archive: "))
      << text.error().display();
  auto missing = adapter.extract(dir.path() / "missing.xlsx");
  ASSERT_FALSE(missing);
  // A missing file stays a file error; only content that cannot be read as a workbook is a
  // validation error.
  EXPECT_FALSE(missing.error().display().starts_with("validation error"))
      << missing.error().display();

  // A package without a single sheet gives one item saying so.
  testing_support::make_zip(
      dir.path() / "none.xlsx",
      json::Value::parse(R"([{"name": "docProps/app.xml", "text": "<x/>"}])"));
  auto none = adapter.extract(dir.path() / "none.xlsx");
  ASSERT_TRUE(none) << none.error().display();
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ(none->front().content, "(empty spreadsheet)");
  EXPECT_EQ(none->front().source, (dir.path() / "none.xlsx").string());
  // The sheet fields, such as total_rows and warnings, are left out here, so code that reads the
  // metadata must not expect them. The source has no "#" part either.
  EXPECT_EQ(json::dump(none->front().metadata),
            R"({"adapter":"xlsx","confidence":0.98,"format":"xlsx"})");
}

}  // namespace
}  // namespace zept::documents::adapters::xlsx
