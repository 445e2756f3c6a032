// The ods reader on the workbook LibreOffice Calc saved, through the XLSX adapter, the data file
// summary and the spreadsheet preview; on small content.xml packages written here; and on a
// package whose one row of cells repeats over the whole sheet.

#include "documents/adapters/office/ods_workbook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/xlsx.hpp"
#include "documents/data_summary.hpp"
#include "documents/previews.hpp"
#include "support/file_text.hpp"
#include "support/legacy_book.hpp"
#include "support/make_zip.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;
// Covers the ods reader from single cells up to its callers. The OdsPackages fixture turns small
// XML fragments into a package on disk: table, spreadsheet and content nest the markup, write zips
// it, read hands the file to read_spreadsheet, and sheet unwraps the result for tests of one
// table. In a Sheet the first row of the used range becomes headers and the others rows, while
// total_rows counts the range with its header even where rows were cut. Other tests use a saved
// LibreOffice workbook, repeat counts that meet the reader's limits, and python3-odf as a second
// reader.
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

std::string display(const Result<Workbook>& read) {
  return read ? std::string("ok") : read.error().display();
}

// Packages of a mimetype and one content.xml, written by Python's zipfile.
class OdsPackages : public ::testing::Test {
 protected:
  // Declares the four prefixes the fragments use. The body is pasted in as it stands, so callers
  // must escape their own text.
  static std::string content(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
           R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
           "<office:body>" +
           body + "</office:body></office:document-content>";
  }
  static std::string spreadsheet(const std::string& tables) {
    return content("<office:spreadsheet>" + tables + "</office:spreadsheet>");
  }
  static std::string table(const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
  }
  // An empty name picks book0.ods, book1.ods and so on, so that several packages in one test do
  // not overwrite each other.
  fs::path write(const std::string& content_xml, const std::string& name = "") {
    const fs::path path =
        m_dir.path() / (name.empty() ? "book" + std::to_string(m_count++) + ".ods" : name);
    json::Value entries = json::Value::array();
    // The mimetype part goes first and uncompressed, as OpenDocument packages have it.
    entries.push_back({{"name", "mimetype"},
                       {"text", "application/vnd.oasis.opendocument.spreadsheet"},
                       {"method", "stored"}});
    // Empty text leaves content.xml out altogether, which the checks for a missing part rely on.
    if (!content_xml.empty())
      entries.push_back({{"name", "content.xml"}, {"text", content_xml}});
    testing_support::make_zip(path, entries);
    return path;
  }
  Result<Workbook> read(const std::string& content_xml,
                        std::optional<std::size_t> max_rows = std::nullopt) {
    return read_spreadsheet(write(content_xml), max_rows);
  }
  // The one sheet of a package of one table.
  Sheet sheet(const std::string& rows, std::optional<std::size_t> max_rows = std::nullopt) {
    // A failed read, or a number of sheets other than one, gives an empty Sheet, so the caller can
    // go on comparing without indexing a missing sheet. A warning counts as a failure too, which
    // is why the tests of the limits do not come through here.
    auto workbook = read(spreadsheet(table("S", rows)), max_rows);
    EXPECT_TRUE(workbook) << display(workbook);
    if (!workbook || workbook->sheets.size() != 1)
      return {};
    EXPECT_TRUE(workbook->warnings.empty());
    return workbook->sheets.front();
  }
  testing_support::TempDir m_dir;
  int m_count = 0;
};

TEST(OdsWorkbook, ReadsTheLibreOfficeWorkbook) {
  auto workbook = read_spreadsheet(k_workbooks / "legacy_book.ods", 2000);
  ASSERT_TRUE(workbook) << display(workbook);
  // A fatal failure inside the helper only leaves the helper; the wrapper stops this test before
  // it indexes the sheets.
  ASSERT_NO_FATAL_FAILURE(testing_support::expect_legacy_book_start(*workbook, "ods"));

  const Sheet& long_sheet = workbook->sheets[2];
  EXPECT_EQ(long_sheet.headers, (SheetRow{"n", "double"}));
  // The limit counts data rows: 2000 are kept besides the header, and the total stays at 2501,
  // header included.
  EXPECT_EQ(long_sheet.rows.size(), 2000u);
  EXPECT_EQ(long_sheet.rows.back(), (SheetRow{"2000", "4000"}));
  EXPECT_EQ(long_sheet.total_rows, 2501u);
}

TEST(OdsWorkbook, ShowsTheLibreOfficeWorkbookInTheAdapterAndThePreview) {
  const fs::path path = k_workbooks / "legacy_book.ods";
  auto items = adapters::xlsx::XlsxAdapter().extract(path);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ(
      json::dump((*items)[0].metadata),
      R"({"adapter":"xlsx","confidence":0.95,"format":"ods","has_formulas":false,"has_merged_cells":false,)"
      R"("sheet":"Sales","total_rows":5,"warnings":[]})");
  EXPECT_NE((*items)[0].content.find("| Merged note |  |  | 22 | PT18H00M00S | 1 | #ERROR(Div0) |"),
            std::string::npos)
      << (*items)[0].content;
  EXPECT_EQ((*items)[1].content, "### Sheet: `Empty`\n\n*(Empty worksheet)*");
  EXPECT_TRUE((*items)[2].content.ends_with("\n*(... and 500 more rows. Total rows: 2501)*\n"));

  auto preview = build_spreadsheet_preview(PreviewFile{path, "legacy_book.ods"});
  ASSERT_TRUE(preview) << preview.error().display();
  EXPECT_EQ(preview->format, "ods");
  ASSERT_EQ(preview->sheets.size(), 3u);
  EXPECT_EQ(preview->sheets[0].rows[3],
            (SheetRow{"Merged note", "", "", "22", "PT18H00M00S", "1", "#ERROR(Div0)"}));
  EXPECT_EQ(preview->sheets[0].total_cols, 7u);
  // The preview counts without the header, so 2501 becomes 2500, and it keeps all of them where
  // the adapter leaves 500 out.
  EXPECT_EQ(preview->sheets[2].total_rows, 2500u);
  EXPECT_EQ(preview->sheets[2].rows.size(), 2500u);
}

TEST_F(OdsPackages, TypesEachKindOfCell) {
  // Numbers are written anew: 2.50 loses its zero and 12.345678 is rounded to 12.3457. A date
  // becomes day/month/year and drops its time. The end of February 1900 is tried from both sides
  // because the usual spreadsheet serial count has a 29 February in that year, a day that never
  // existed. A date that cannot be read, such as 2023-02-30, shows its attribute as written,
  // whereas a float that cannot be read falls back to the paragraph.
  const struct {
    std::string cell, text;
  } cases[] = {
      {R"(office:value-type="float" office:value="2.50")", "2.5"},
      {R"(office:value-type="float" office:value="-1E3")", "-1000"},
      {R"(office:value-type="percentage" office:value="0.256")", "0.256"},
      {R"(office:value-type="currency" office:currency="EUR" office:value="12.345678")", "12.3457"},
      {R"(office:value-type="date" office:date-value="2023-03-15")", "15/03/2023"},
      {R"(office:value-type="date" office:date-value="2024-02-29T18:30:05.25")", "29/02/2024"},
      {R"(office:value-type="date" office:date-value="1900-01-01")", "01/01/1900"},
      {R"(office:value-type="date" office:date-value="1900-02-28")", "28/02/1900"},
      {R"(office:value-type="date" office:date-value="1900-03-01")", "01/03/1900"},
      {R"(office:value-type="date" office:date-value="9999-12-31")", "31/12/9999"},
      // No ISO date the serial count reaches: the text as written.
      {R"(office:value-type="date" office:date-value="15.03.2023")", "15.03.2023"},
      {R"(office:value-type="date" office:date-value="2023-02-30")", "2023-02-30"},
      {R"(office:value-type="date" office:date-value="1899-12-30")", "1899-12-30"},
      {R"(office:value-type="date" office:date-value="2023-03-15T25:00:00")",
       "2023-03-15T25:00:00"},
      {R"(office:value-type="time" office:time-value="PT18H00M00S")", "PT18H00M00S"},
      {R"(office:value-type="time" office:time-value="PT876H15M00.5S")", "PT876H15M00.5S"},
      {R"(office:value-type="boolean" office:boolean-value="true")", "TRUE"},
      {R"(office:value-type="boolean" office:boolean-value="false")", "FALSE"},
      {R"(office:value-type="string")", "shown"},
      {R"(office:value-type="string" office:string-value="stored")", "stored"},
      {R"(office:value-type="float" office:value="not a number")", "shown"},
      {"", "shown"},
  };
  std::string row;
  SheetRow expected;
  for (const auto& c : cases) {
    // Each cell also carries the paragraph "shown", which tells whether a result came from the
    // attribute or from the text. With one row in the sheet, the results land in headers.
    row += "<table:table-cell " + c.cell + "><text:p>shown</text:p></table:table-cell>";
    expected.push_back(c.text);
  }
  EXPECT_EQ(sheet("<table:table-row>" + row + "</table:table-row>").headers, expected);
}

TEST_F(OdsPackages, TypesTheErrorsOfTheCalcExtension) {
  std::string row;
  SheetRow expected;
  // Error texts are matched whole and by case: #div/0! stays as written, and so does Err:502,
  // which has no name of its own here.
  for (const auto& [text, shown] : std::vector<std::pair<std::string, std::string>>{
           {"#DIV/0!", "#ERROR(Div0)"},
           {"#N/A", "#ERROR(NA)"},
           {"#NAME?", "#ERROR(Name)"},
           {"#NULL!", "#ERROR(Null)"},
           {"#NUM!", "#ERROR(Num)"},
           {"#REF!", "#ERROR(Ref)"},
           {"#VALUE!", "#ERROR(Value)"},
           {"Err:502", "Err:502"},
           {"#div/0!", "#div/0!"},
       }) {
    // The cell calls itself a string with an empty value, so the result has to come from the
    // calcext type and the paragraph, not from office:string-value.
    row +=
        R"(<table:table-cell table:formula="of:=1/0" office:value-type="string" office:string-value="" )"
        R"(calcext:value-type="error"><text:p>)" +
        text + "</text:p></table:table-cell>";
    expected.push_back(shown);
  }
  EXPECT_EQ(sheet("<table:table-row>" + row + "</table:table-row>").headers, expected);
}

TEST_F(OdsPackages, JoinsParagraphsAndSpellsOutBlanksTabsAndBreaks) {
  // The annotation's text is left out. In the first cell the two leading blanks are trimmed, a and
  // b keep three between them, the span adds its text in place, and the empty paragraph leaves an
  // empty line. The count in the second cell, 99999999999999999999, does not fit in 64 bits.
  const Sheet read = sheet(
      "<table:table-row><table:table-cell office:value-type=\"string\">"
      "<office:annotation><text:p>a comment</text:p></office:annotation>"
      "<text:p><text:s text:c=\"2\"/>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d"
      "<text:span>e<text:s/>f</text:span></text:p><text:p/><text:p>third &amp; last</text:p>"
      "</table:table-cell><table:table-cell><text:p>x<text:s "
      "text:c=\"99999999999999999999\"/>y</text:p>"
      "</table:table-cell></table:table-row>");
  ASSERT_EQ(read.headers.size(), 2u);
  EXPECT_EQ(read.headers[0], "a   b\tc\nde f\n\nthird & last");
  // A blank count beyond reason stands for as many blanks as the part may still add: 16 MiB less
  // the six of the first cell.
  EXPECT_EQ(read.headers[1].size(), 16u * 1024 * 1024 - 6 + 2);
  // The blanks stand between two letters and so survive trimming. The six charged to the first
  // cell are 2 + 3 + 1, so its trimmed leading blanks count as well; 16777216 - 6 + 2 makes
  // 16777212 characters.
  EXPECT_TRUE(read.headers[1].starts_with("x ") && read.headers[1].ends_with(" y"));
}

TEST_F(OdsPackages, PlacesRepeatedRowsAndCellsWithoutWideningTheRange) {
  // Ends inside the open attribute: each use adds the number and the closing quote.
  const std::string value = R"(office:value-type="float" office:value=")";
  // h stands in C3, and the repeated 7s below it fill C to E, three columns. The covered cell
  // keeps its column but gives blank text instead of hidden. A repeat count of x is taken as 1, so
  // the last value lands in C after two blank cells. The trailing blank rows would end at 9 +
  // 1048570, past the last row of the sheet, and must not widen the range.
  const Sheet read = sheet(
      // Leading blank rows and cells: the range begins at C3.
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="9"/>)"
      "</table:table-row>"
      "<table:table-header-rows><table:table-row><table:table-cell "
      "table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"string\"><text:p>h</text:p></table:table-cell>"
      "<table:table-cell "
      "table:number-columns-spanned=\"2\"><text:p>span</text:p></table:table-cell>"
      "<table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>"
      "<table:table-cell "
      "table:number-columns-repeated=\"16379\"/></table:table-row></table:table-header-rows>"
      // A row of a repeated value, repeated; then blank rows inside the range.
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
      "table:number-columns-repeated=\"2\"/>"
      "<table:table-cell " +
      value +
      "7\" table:number-columns-repeated=\"3\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
      "table:number-columns-repeated=\"0\"/>"
      "</table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"x\"/><table:table-cell/>"
      "<table:table-cell " +
      value +
      "1\"/></table:table-row>"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/>)"
      "</table:table-row>");
  EXPECT_EQ(read.headers, (SheetRow{"h", "span", ""}));
  EXPECT_EQ(read.rows, (std::vector<SheetRow>{{"7", "7", "7"},
                                              {"7", "7", "7"},
                                              {"", "", ""},
                                              {"", "", ""},
                                              {"", "", ""},
                                              {"1", "", ""}}));
  // Rows 3 to 9: the header, two rows of 7s, three blank ones and the last value.
  EXPECT_EQ(read.total_rows, 7u);

  const Sheet cut =
      sheet("<table:table-row table:number-rows-repeated=\"1000\"><table:table-cell " + value +
                "5\"/></table:table-row><table:table-row><table:table-cell " + value +
                "6\"/></table:table-row>",
            2);
  // Header and both data rows come out of the one repeated row. The total still counts the rows
  // that were cut: 1000 + 1.
  EXPECT_EQ(cut.headers, SheetRow{"5"});
  EXPECT_EQ(cut.rows, (std::vector<SheetRow>{{"5"}, {"5"}}));
  EXPECT_EQ(cut.total_rows, 1001u);

  // Positions beyond the format's last row and column are not entered.
  const Sheet bounded = sheet(
      "<table:table-row "
      "table:number-rows-repeated=\"1048575\"><table:table-cell/></table:table-row>"
      "<table:table-row><table:table-cell "
      "table:number-columns-repeated=\"16383\"/><table:table-cell " +
      value +
      "1\" table:number-columns-repeated=\"5\"/></table:table-row>"
      "<table:table-row><table:table-cell " +
      value + "2\"/></table:table-row>");
  // The first value starts in row 1048576 and column 16384, the last cell of the sheet. Four of
  // its five repeats and the whole next row fall outside.
  EXPECT_EQ(bounded.headers, SheetRow{"1"});
  EXPECT_TRUE(bounded.rows.empty());
  EXPECT_EQ(bounded.total_rows, 1u);
}

TEST_F(OdsPackages, ReadsEveryTableAndKeepsTheSheetsBeforeADamagedPlace) {
  // The second table is an empty element and still makes a sheet. The third has no name and gets
  // one from its position, Sheet3.
  auto workbook =
      read(spreadsheet(table("One",
                             "<table:table-row><table:table-cell><text:p>1</text:p>"
                             "</table:table-cell></table:table-row>") +
                       "<table:table table:name=\"Two\"/>" +
                       "<table:table><table:table-row><table:table-cell><text:p>3</text:p>"
                       "</table:table-cell></table:table-row></table:table>"));
  ASSERT_TRUE(workbook) << display(workbook);
  ASSERT_EQ(workbook->sheets.size(), 3u);
  EXPECT_EQ(workbook->sheets[0].headers, SheetRow{"1"});
  EXPECT_EQ(workbook->sheets[1].name, "Two");
  EXPECT_EQ(workbook->sheets[1].total_rows, 0u);
  EXPECT_EQ(workbook->sheets[2].name, "Sheet3");

  const std::string cut =
      spreadsheet(table("Whole", "") + table("Cut", "<table:table-row><table:table-cell>"));
  // Keeps eight characters of the cell's tag, so the text ends in the middle of markup. Whole was
  // closed before that point and is kept; the unfinished Cut is dropped, and the read still
  // succeeds.
  workbook = read(cut.substr(0, cut.find("<table:table-cell>") + 8));
  ASSERT_TRUE(workbook) << display(workbook);
  ASSERT_EQ(workbook->sheets.size(), 1u);
  EXPECT_EQ(workbook->sheets[0].name, "Whole");
}

TEST_F(OdsPackages, FailsOnPackagesThatHoldNoSpreadsheet) {
  // The document type declaration must be refused and its entity not expanded. Messages are
  // compared by their start, which leaves the column and the parser's own wording open.
  const struct {
    std::string content, error;
  } cases[] = {
      {"", "validation error: Failed to open spreadsheet: no content.xml in the package"},
      {content("<office:text><text:p>letter</text:p></office:text>"),
       "validation error: Failed to open spreadsheet: content.xml holds no spreadsheet"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>",
       "validation error: Failed to open spreadsheet: content.xml: document type declarations are "
       "not allowed "
       "(line 2, column "},
      {"<office:document-content><office:body",
       "validation error: Failed to open spreadsheet: content.xml: "},
  };
  for (const auto& c : cases) {
    const auto workbook = read(c.content);
    ASSERT_FALSE(workbook);
    EXPECT_TRUE(workbook.error().display().starts_with(c.error)) << workbook.error().display();
  }
  // The reader itself fails with a plain error, which the trial order of other extensions needs.
  auto archive = ZipArchive::open(testing_support::read_file_text(write("")));
  ASSERT_TRUE(archive);
  // The same fault as in the first case, here without the prefix that the error of
  // read_spreadsheet carries.
  const auto direct = read_ods_workbook(*archive, std::nullopt);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "no content.xml in the package");

  testing_support::write_file_text(m_dir.path() / "text.ods", "no archive");
  EXPECT_TRUE(display(read_spreadsheet(m_dir.path() / "text.ods", std::nullopt))
                  .starts_with("validation error: Failed to open spreadsheet: "));
}

TEST_F(OdsPackages, BoundsARowThatRepeatsOverTheWholeSheet) {
  const fs::path path = write(
      spreadsheet(table(
          "Huge",
          R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell office:value-type="float" )"
          R"(office:value="7" table:number-columns-repeated="16384"/></table:table-row>)")),
      "huge.ods");
  // 64 rows of 16384 cells make 1048576 cells. At one byte of text each they stay far below the
  // sizes in the next test. The adapter's closing line follows from the same cut: 1048576 - 64 =
  // 1048512.
  const std::string warning =
      "Sheet Huge: only the first 64 of 1048576 rows are kept (16384 columns)";

  auto items = adapters::xlsx::XlsxAdapter().extract(path);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(json::dump(items->front().metadata["warnings"]),
            json::dump(json::Value::array({warning})));
  EXPECT_EQ(items->front().metadata["total_rows"], 1048576u);
  EXPECT_TRUE(
      items->front().content.ends_with("\n*(... and 1048512 more rows. Total rows: 1048576)*\n"));

  auto preview = build_spreadsheet_preview(PreviewFile{path, "huge.ods"});
  ASSERT_TRUE(preview) << preview.error().display();
  ASSERT_EQ(preview->sheets.size(), 1u);
  // Both numbers leave the header out: 1048575 rows in total, and 63 kept besides the header row.
  EXPECT_EQ(preview->sheets[0].total_rows, 1048575u);
  EXPECT_EQ(preview->sheets[0].total_cols, 16384u);
  EXPECT_EQ(preview->sheets[0].headers.size(), 16384u);
  EXPECT_EQ(preview->sheets[0].rows.size(), 63u);
  EXPECT_EQ(preview->sheets[0].rows.back(), SheetRow(16384, "7"));

  const auto summary = summarize_data_file(path, "input/huge.ods");
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->summary.starts_with(
      "### \xF0\x9F\x93\x8A Excel Workbook: `huge.ods` (`input/huge.ods`)\n"
      "- **Sheet `Huge`**: 1048576 rows total | **Columns (16384):** `7`, `7`, "))
      << summary->summary.substr(0, 200);
  // The summary counts the header in, as the adapter's total does and the preview's does not.
  EXPECT_EQ(summary->row_count, 1048576u);
}

TEST_F(OdsPackages, BoundsTheTextThatRepeatedCellsCopy) {
  // Ten equal rows of 16384 cells: one row copies 16384 * length bytes, although the file holds
  // the text once.
  const auto wide = [&](std::size_t length) {
    return read(spreadsheet(
        table("Wide",
              "<table:table-row table:number-rows-repeated=\"10\"><table:table-cell "
              "office:value-type=\"string\" "
              "table:number-columns-repeated=\"16384\"><text:p>" +
                  std::string(length, 'x') + "</text:p></table:table-cell></table:table-row>")));
  };
  // Rows of 16,384,000 bytes each: four fit the allowance.
  auto workbook = wide(1000);
  ASSERT_TRUE(workbook) << display(workbook);
  // Four rows take 65536000 bytes; a fifth would bring them to 81920000. The four are the header
  // and the three data rows checked below.
  EXPECT_EQ(
      workbook->warnings,
      std::vector<std::string>{"Sheet Wide: only the first 4 of 10 rows are kept (16384 columns)"});
  ASSERT_EQ(workbook->sheets.size(), 1u);
  EXPECT_EQ(workbook->sheets[0].headers.size(), 16384u);
  EXPECT_EQ(workbook->sheets[0].rows.size(), 3u);
  EXPECT_EQ(workbook->sheets[0].total_rows, 10u);
  // Not even the header row fits.
  workbook = wide(5000);
  // One row now takes 81920000 bytes, more than the four rows kept above together. The read still
  // succeeds, and the sheet stays in the workbook without cells but with its full row count.
  ASSERT_TRUE(workbook) << display(workbook);
  EXPECT_EQ(
      workbook->warnings,
      std::vector<std::string>{"Sheet Wide: only the first 0 of 10 rows are kept (16384 columns)"});
  EXPECT_TRUE(workbook->sheets[0].headers.empty());
  EXPECT_TRUE(workbook->sheets[0].rows.empty());
  EXPECT_EQ(workbook->sheets[0].total_rows, 10u);
}

// python3-odf reads the same files to the same ranges and string texts: the workbook LibreOffice
// saved, and a sheet that odfpy writes itself with its own blanks, tabs and line breaks.
TEST_F(OdsPackages, AgreesWithPythonOdf) {
  // The script has two modes: write makes a sheet with odfpy, read prints each sheet's name,
  // height, width and texts by position as JSON.
  const std::string script =
      (fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "ods_cells.py").string();
  const fs::path written = m_dir.path() / "odfpy.ods";
  // Has to run before the loop, which opens the written file.
  testing_support::run_shell("/usr/bin/python3 '" + script + "' write '" + written.string() + "'");
  for (const fs::path& path : {k_workbooks / "legacy_book.ods", written}) {
    const auto oracle = json::Value::parse(testing_support::run_shell(
        "/usr/bin/python3 '" + script + "' read '" + path.string() + "'"));
    // At most 99 data rows are kept, so the texts compared below must lie in the first 100 rows of
    // the range. The height is still compared with the uncut total.
    auto workbook = read_spreadsheet(path, 99);
    ASSERT_TRUE(workbook) << display(workbook);
    ASSERT_EQ(workbook->sheets.size(), oracle.size()) << path;
    for (std::size_t i = 0; i < oracle.size(); ++i) {
      const Sheet& sheet = workbook->sheets[i];
      EXPECT_EQ(sheet.name, oracle[i]["name"]);
      EXPECT_EQ(sheet.total_rows, oracle[i]["height"]) << sheet.name;
      EXPECT_EQ(sheet.headers.size(), oracle[i]["width"]) << sheet.name;
      for (const auto& [at, text] : oracle[i]["texts"].items()) {
        // Positions are written row,column and count from 1. Row 1 is the header, and row r is
        // rows[r - 2], so 3,2 means the second cell of rows[1]. at throws for a cell outside what
        // was kept, which fails the test instead of reading past the end.
        const std::size_t comma = at.find(',');
        const std::size_t row = std::stoul(at.substr(0, comma)),
                          column = std::stoul(at.substr(comma + 1));
        const SheetRow& cells = row == 1 ? sheet.headers : sheet.rows.at(row - 2);
        EXPECT_EQ(cells.at(column - 1), text) << sheet.name << " " << at;
      }
    }
  }
  auto workbook = read_spreadsheet(written, std::nullopt);
  ASSERT_TRUE(workbook) << display(workbook);
  EXPECT_EQ(workbook->sheets[0].rows.back(), (SheetRow{"2.5", "2.5", "2.5"}));
}

}  // namespace
}  // namespace zept::documents::office
