// The XLSX reader on workbooks written by openpyxl and saved again by LibreOffice, on packages
// written here part by part, and on hostile packages (bombs, a merge of the whole sheet, cells
// beyond the format's bounds).

#include "documents/adapters/office/xlsx_workbook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;
// Ready-made workbooks, read as they stand; the tests on the Packages fixture write their own at
// run time instead.
const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

// Opens the file from its bytes in memory and hands the archive to the reader. Leaving max_rows
// out passes nullopt, so the caller sets no row limit of its own.
Workbook read_path(const fs::path& path, std::optional<std::size_t> max_rows = std::nullopt) {
  auto archive = ZipArchive::open(testing_support::read_file_text(path));
  EXPECT_TRUE(archive) << archive.error().text();
  return read_xlsx_workbook(*archive, max_rows);
}

// A package of the given parts; `sheet` is the first worksheet's sheetData content.
class Packages : public ::testing::Test {
 protected:
  // Writes the entries as a new package and reads it back through read_path. The counter gives
  // each call its own file, book0.xlsx and then book1.xlsx, so a test can read several packages
  // from one directory.
  Workbook read(const json::Value& entries, std::optional<std::size_t> max_rows = std::nullopt) {
    const fs::path path = m_dir.path() / ("book" + std::to_string(m_count++) + ".xlsx");
    testing_support::make_zip(path, entries);
    return read_path(path, max_rows);
  }
  static json::Value part(const std::string& name, const std::string& text) {
    return json::Value{{"name", name}, {"text", text}};
  }
  // Wraps the row markup in the least a worksheet needs. The text in after lands behind sheetData
  // but still inside the worksheet, which is where mergeCells belongs.
  static json::Value sheet(const std::string& name, const std::string& data,
                           const std::string& after = "") {
    return part(name, "<worksheet><sheetData>" + data + "</sheetData>" + after + "</worksheet>");
  }
  testing_support::TempDir m_dir;
  int m_count = 0;
};

TEST(XlsxWorkbook, ReadsTheLibreOfficeAndOpenpyxlWorkbooks) {
  const Workbook calc = read_path(k_workbooks / "calc_book.xlsx");
  ASSERT_EQ(calc.sheets.size(), 3u);
  EXPECT_EQ(calc.format, "xlsx");
  EXPECT_TRUE(calc.warnings.empty());
  // The value for a workbook read without warnings; the tests below that do get XML warnings
  // expect 0.85.
  EXPECT_EQ(calc.confidence, 0.98);
  const Sheet& sales = calc.sheets[0];
  EXPECT_EQ(sales.name, "Sales");
  EXPECT_EQ(sales.rows[0], (SheetRow{"A|B", "15/03/2023", "26%", "50.00%", "12.5%", "0.3333",
                                     "0.75", "TRUE", "#DIV/0!", "Merged note", "line1\nline2"}));
  // The text of rows[0][9] appears again two rows down in the same column: a merged range repeats
  // its value in the cells it covers.
  EXPECT_EQ(sales.rows[2][9], "Merged note");
  EXPECT_TRUE(sales.has_formulas);
  EXPECT_TRUE(sales.has_merged_cells);
  EXPECT_EQ(calc.sheets[1].total_rows, 0u);
  EXPECT_TRUE(calc.sheets[1].headers.empty());
  // total_rows counts the header row and rows does not, hence 2501 against 2500.
  EXPECT_EQ(calc.sheets[2].total_rows, 2501u);
  EXPECT_EQ(calc.sheets[2].rows.size(), 2500u);

  // openpyxl writes built-in ids and formulas without cached results.
  const Workbook source = read_path(k_workbooks / "openpyxl_book.xlsx", 1);
  // Against the first workbook, 0.3333 and #DIV/0! turn into empty text for want of a cached
  // result, and 0.75 is shown as the time 18:00:00.
  EXPECT_EQ(source.sheets[0].rows,
            (std::vector<SheetRow>{{"A|B", "15/03/2023", "26%", "50.00%", "12.5%", "", "18:00:00",
                                    "TRUE", "", "Merged note", "line1\nline2"}}));
  // The limit of 1 cuts only the kept rows; the totals still count the whole sheet, 2501 rows for
  // the third one.
  EXPECT_EQ(source.sheets[0].total_rows, 4u);
  EXPECT_EQ(source.sheets[2].rows.size(), 1u);
  EXPECT_EQ(source.sheets[2].total_rows, 2501u);

  // Every method of the re-packed copy gives the same workbook.
  const Workbook repacked = read_path(k_workbooks / "repacked_book.xlsx");
  ASSERT_EQ(repacked.sheets.size(), 3u);
  EXPECT_EQ(repacked.sheets[0].rows, calc.sheets[0].rows);
  EXPECT_EQ(repacked.sheets[2].rows, calc.sheets[2].rows);

  // A workbook may count its days from 1904 instead of 1900, which makes the serial of a given day
  // 1462 lower. Both files must still give these dates, one of them a leap day.
  for (const char* name : {"calc_1904.xlsx", "openpyxl_1904.xlsx"}) {
    const Workbook dates = read_path(k_workbooks / name);
    EXPECT_EQ(dates.sheets[0].rows, (std::vector<SheetRow>{{"15/03/2023"}, {"29/02/2024"}}))
        << name;
  }
}

TEST_F(Packages, ReadsCellsByTheirTypesAndPositions) {
  // Most cells carry no reference, so their place follows from the cells before them. Style 1 must
  // be looked up in cellXfs alone: there it leads to format 170, yyyy, a date. If the xf in
  // cellStyleXfs were counted too, style 1 would fall on format 0 and D5 would stay 45000.
  const Workbook book = read(json::Value::array({
      part("xl/sharedStrings.xml",
           "<sst><si><t>A</t></si><si><r><t>A</t></r><r><t "
           "xml:space=\"preserve\">B</t></r></si></sst>"),
      part("xl/styles.xml",
           "<styleSheet><numFmts><numFmt numFmtId=\"170\" formatCode=\"yyyy\"/></numFmts>"
           "<cellStyleXfs><xf numFmtId=\"9\"/></cellStyleXfs><cellXfs><xf numFmtId=\"0\"/>"
           "<xf numFmtId=\"170\"/></cellXfs></styleSheet>"),
      part("xl/workbook.xml",
           "<workbook><sheets><sheet name=\"R &amp; D\" sheetId=\"1\"/></sheets></workbook>"),
      sheet("xl/worksheets/sheet1.xml",
            "<row r=\"5\"><c t=\"s\"><v>1</v></c><c t=\"s\"><v>7</v></c><c><v>45000</v></c><c "
            "r=\"D5\" s=\"1\"><v>45000</v></c>"
            "<c><v>x</v></c></row>"
            "<row><c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c t=\"b\"><v>true</v></c><c "
            "t=\"e\"><v>#DIV/0!</v></c>"
            "<c t=\"str\"><v>007</v></c><c "
            "t=\"inlineStr\"><is><t>in</t><t>line</t></is></c><c/><c><v>+1.5e1</v></c></row>"),
  }));
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "R & D");
  // The first row written is the header row although it is numbered 5. Index 1 joins two runs to
  // AB, index 7 lies past the two shared strings and stays as its raw text, and x is kept though
  // it is no number. Two empty headers pad the row to the width of the next one.
  EXPECT_EQ(book.sheets[0].headers, (SheetRow{"AB", "7", "45000", "15/03/2023", "x", "", ""}));
  // Of the three boolean cells only the 1 reads as TRUE; the word true does not. The string 007
  // keeps its zeros. The empty c element takes no column, so +1.5e1 comes seventh, as 15.
  EXPECT_EQ(book.sheets[0].rows[0],
            (SheetRow{"TRUE", "FALSE", "FALSE", "#DIV/0!", "007", "inline", "15"}));
  EXPECT_TRUE(book.warnings.empty());
}

TEST_F(Packages, FindsSheetsThroughTheirFallbacks) {
  // Relationships first, then the sheet id, then the place number.
  const Workbook listed = read(json::Value::array({
      part("xl/_rels/workbook.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Target=\"/xl/worksheets/other.xml\"/>"
           "</Relationships>"),
      part("xl/workbook.xml",
           "<workbook><sheets><sheet name=\"One\" r:id=\"rId1\" sheetId=\"9\"/>"
           "<sheet name=\"Two\" r:id=\"rId5\" sheetId=\"2\"/><sheet/><sheet name=\"Three\"/>"
           "<sheet name=\"Gone\" sheetId=\"8\"/></sheets></workbook>"),
      sheet("xl/worksheets/other.xml", "<row><c t=\"inlineStr\"><is><t>one</t></is></c></row>"),
      sheet("xl/worksheets/sheet2.xml", "<row><c t=\"inlineStr\"><is><t>two</t></is></c></row>"),
      sheet("xl/worksheets/sheet3.xml", "<row><c t=\"inlineStr\"><is><t>three</t></is></c></row>"),
  }));
  // Five sheets are declared and three come out. One is reached by its relationship although its
  // id 9 has no part, Two by its id because rId5 is not listed, and sheet3.xml only by a place
  // number, since no relationship or id leads there.
  ASSERT_EQ(listed.sheets.size(), 3u);
  EXPECT_EQ(listed.sheets[0].headers, (SheetRow{"one"}));
  EXPECT_EQ(listed.sheets[1].headers, (SheetRow{"two"}));
  EXPECT_EQ(listed.sheets[2].headers, (SheetRow{"three"}));

  // Without a workbook part the worksheets are taken in archive order and named by that order, so
  // sheet2.xml, written first, becomes Sheet 1.
  const Workbook scanned = read(json::Value::array({
      sheet("xl/worksheets/sheet2.xml", "<row><c><v>2</v></c></row>"),
      sheet("xl/worksheets/sheet1.xml", "<row><c t=\"s\"><v>3</v></c></row>"),
  }));
  ASSERT_EQ(scanned.sheets.size(), 2u);
  EXPECT_EQ(scanned.sheets[0].name, "Sheet 1");
  EXPECT_EQ(scanned.sheets[0].headers, (SheetRow{"2"}));
  EXPECT_EQ(scanned.sheets[1].headers, (SheetRow{"3"}));  // no shared strings: the raw index
}

TEST_F(Packages, KeepsWhatWasReadBeforeAnError) {
  const Workbook cut = read(json::Value::array({
      part("xl/sharedStrings.xml",
           "<!DOCTYPE sst [<!ENTITY e \"secret\">]><sst><si><t>&e;</t></si></sst>"),
      part("xl/worksheets/sheet1.xml",
           "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row><row><c><v>1</v></c><c><v>2"),
  }));
  ASSERT_EQ(cut.sheets.size(), 1u);
  // The refused shared strings leave no table to look in, so the cell shows its index 0 and never
  // the entity's text.
  EXPECT_EQ(cut.sheets[0].headers, (SheetRow{"0"}));
  // The input ends inside the second cell, so 2 is dropped while the finished cell before it
  // stays.
  EXPECT_EQ(cut.sheets[0].rows, (std::vector<SheetRow>{{"1"}}));
  ASSERT_EQ(cut.warnings.size(), 2u);
  EXPECT_TRUE(cut.warnings[0].starts_with(
      "XML warning in sharedStrings: document type declarations are not allowed"));
  EXPECT_TRUE(cut.warnings[1].starts_with("XML error in sheet Sheet 1: ")) << cut.warnings[1];
  EXPECT_EQ(cut.confidence, 0.85);
}

TEST_F(Packages, StaysBoundedOnHostileSheets) {
  // The merge spreads one text over the largest sheet the format allows, column XFD being number
  // 16384. The cell in column ZZZZZZZZ and the row 99999999999 lie outside that and must add
  // neither width nor rows.
  const Workbook merged =
      read(json::Value::array({
               sheet("xl/worksheets/sheet1.xml",
                     "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c><c "
                     "r=\"ZZZZZZZZ1\"><v>1</v></c></row>"
                     "<row r=\"99999999999\"><c r=\"A99999999999\"><v>2</v></c></row>",
                     "<mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells>"),
           }),
           5000);
  ASSERT_EQ(merged.sheets.size(), 1u);
  EXPECT_EQ(merged.sheets[0].headers.size(), 16384u);
  // One header and 63 rows make the 64 rows of the warning, far below the 5000 asked for. At 16384
  // columns that is already 1048576 cells.
  EXPECT_EQ(merged.sheets[0].rows.size(), 63u);
  EXPECT_EQ(merged.sheets[0].total_rows, 1048576u);
  EXPECT_EQ(merged.warnings,
            (std::vector<std::string>{
                "Sheet Sheet 1: only the first 64 of 1048576 rows are kept (16384 columns)"}));

  // Here the shared strings fail, not a sheet: the sheets are still read, with string cells
  // falling back to their indexes.
  const Workbook bzip2 = read_path(k_workbooks / "bzip2_bomb.xlsx");
  ASSERT_EQ(bzip2.warnings.size(), 1u);
  EXPECT_TRUE(bzip2.warnings[0].starts_with("XML warning in sharedStrings: ")) << bzip2.warnings[0];
  EXPECT_EQ(bzip2.confidence, 0.85);
  EXPECT_EQ(bzip2.sheets[0].headers[0], "0");  // the raw index of the first shared string

  const Workbook deflate = read_path(k_workbooks / "deflate_bomb.xlsx");
  ASSERT_FALSE(deflate.warnings.empty());
  EXPECT_TRUE(deflate.warnings[0].starts_with("XML error in sheet Sales: ")) << deflate.warnings[0];
  // The sheet that failed stays in the list, and the sheets after it are still read.
  EXPECT_EQ(deflate.sheets.size(), 3u);
}

}  // namespace
}  // namespace zept::documents::office
