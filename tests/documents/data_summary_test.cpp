// The data file summary on real files: delimited text as a quick split, text documents with
// their preview, and the kinds and failures that give no summary.

#include "documents/data_summary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents {
namespace {

namespace fs = std::filesystem;

// Checks the short Markdown summaries that describe a data file by its columns, size and first
// rows. The fixture writes a file, then passes both its real path and a separate path for display,
// which appears only in the heading. Delimited text, plain text and workbooks each have their own
// layout, kind name and way of counting rows. Whatever cannot be summarised gives an empty
// optional, with no error to tell the reasons apart.
class DataSummary : public ::testing::Test {
 protected:
  std::optional<DataFileSummary> summarize(const std::string& name, const std::string& content) {
    testing_support::write_file_text(m_dir.path() / name, content);
    return summarize_data_file(m_dir.path() / name, "input/" + name);
  }
  testing_support::TempDir m_dir;
};

TEST_F(DataSummary, SplitsDelimitedTextAtItsDelimiter) {
  // The split ignores quoting: the comma inside "b,c" separates too, so the header has four
  // columns, and the quotes are dropped from the names. The header is not counted, so four lines
  // give 3 rows, of which two are shown. An empty file still has one column with an empty name,
  // and without data rows the sample part is left out.
  const struct {
    std::string name, content, summary;
    std::uint64_t rows;
  } cases[] = {
      {"people.csv", "a,\"b,c\",d\r\n1,2,3,4\n5,6,7,8\n9,9,9,9\n",
       "### \U0001F4C4 CSV Dataset: `people.csv` (`input/people.csv`)\n"
       "- **Total Rows:** 3 | **Columns (4):** `a`, `b`, `c`, `d`\n"
       "  *Sample Data (first rows):*\n"
       "  | a | b | c | d | \n  | --- | --- | --- | --- | \n  | 1 | 2 | 3 | 4 | \n  | 5 | 6 | 7 | "
       "8 |",
       3},
      {"empty.csv", "",
       "### \U0001F4C4 CSV Dataset: `empty.csv` (`input/empty.csv`)\n- **Total Rows:** 0 | "
       "**Columns (1):** ``",
       0},
      {"header.TSV", "x\ty\n",
       "### \U0001F4C4 CSV Dataset: `header.TSV` (`input/header.TSV`)\n- **Total Rows:** 0 | "
       "**Columns (2):** `x`, `y`",
       0},
  };
  for (const auto& c : cases) {
    const auto summary = summarize(c.name, c.content);
    ASSERT_TRUE(summary) << c.name;
    EXPECT_EQ(summary->summary, c.summary) << c.name;
    EXPECT_EQ(summary->row_count, c.rows);
    // Tab-separated files report this kind as well, so the kind does not tell which delimiter was
    // used.
    EXPECT_EQ(summary->kind, "csv");
    // Only workbooks fill this field.
    EXPECT_FALSE(summary->sheets);
  }
}

TEST_F(DataSummary, PreviewsTextDocuments) {
  const auto three = summarize("notes.md", "one\ntwo\r\nthree\n");
  ASSERT_TRUE(three);
  // The size is that of the file: 4 + 5 + 6 = 15 bytes, with the CR counted. The preview is
  // rebuilt from the lines, so the CR LF appears there as a plain newline.
  EXPECT_EQ(three->summary,
            "### \U0001F4DD Text Document: `notes.md` (`input/notes.md`)\n- **Lines:** 3 | "
            "**Size:** 15 bytes\n"
            "```\none\ntwo\nthree\n... [truncated]\n```");
  // For text documents the kind is taken from the extension, unlike the fixed names used for
  // tables and workbooks.
  EXPECT_EQ(three->kind, "md");
  EXPECT_EQ(three->row_count, 3u);
  std::string ten;
  for (int i = 1; i <= 10; ++i)
    ten += "line " + std::to_string(i) + "\n";
  const auto long_text = summarize("long.txt", ten);
  ASSERT_TRUE(long_text);
  // Eight lines are shown at most; the ninth and tenth only make the marker necessary.
  EXPECT_NE(long_text->summary.find("line 8\n... [truncated]"), std::string::npos);
  EXPECT_EQ(long_text->summary.find("line 9"), std::string::npos);
}

// Three rows are read of each sheet and two shown; the row count adds up every sheet's total,
// header rows included.
TEST_F(DataSummary, ShowsEachSheetOfAWorkbook) {
  const fs::path workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";
  // The copy gets an upper-case name to show that the extension is matched without regard to case,
  // while the summary keeps the name as written.
  fs::copy_file(workbooks / "calc_book.xlsx", m_dir.path() / "BOOK.XLSX");
  const auto book = summarize_data_file(m_dir.path() / "BOOK.XLSX", "input/BOOK.XLSX");
  ASSERT_TRUE(book);
  // A sheet without rows gets only its heading line, with no columns and no sample, and does not
  // end the walk: the sheet after it is still described.
  EXPECT_EQ(
      book->summary,
      "### \U0001F4CA Excel Workbook: `BOOK.XLSX` (`input/BOOK.XLSX`)\n"
      "- **Sheet `Sales`**: 4 rows total | **Columns (11):** `Item`, `Date`, `Share`, `Rate`, "
      "`Growth`, `Third`, "
      "`Time`, `Flag`, `Error`, `Note`, `Text`\n"
      "  *Sample Data (first rows):*\n"
      "  | Item | Date | Share | Rate | Growth | Third | Time | Flag | Error | Note | Text | \n"
      "  | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | \n"
      "  | A\\|B | 15/03/2023 | 26% | 50.00% | 12.5% | 0.3333 | 0.75 | TRUE | #DIV/0! | Merged "
      "note | line1 line2 | \n"
      "  | Pears | 29/02/2024 | 10% | 25.00% | 5.0% | 0.6667 | 0.2708 | FALSE | #N/A | Merged note "
      "| plain | \n\n"
      "- **Sheet `Empty`**: 0 rows total | **Columns (0):** ``\n"
      "- **Sheet `Long`**: 2501 rows total | **Columns (2):** `n`, `double`\n"
      "  *Sample Data (first rows):*\n"
      "  | n | double | \n  | --- | --- | \n  | 1 | 2 | \n  | 2 | 4 |");
  EXPECT_EQ(book->kind, "spreadsheet");
  // 4 + 0 + 2501 = 2505. The counts for delimited text leave the header out, so the two kinds
  // cannot be compared directly.
  EXPECT_EQ(book->row_count, 2505u);
  ASSERT_TRUE(book->sheets);
  ASSERT_EQ(book->sheets->size(), 3u);
  // The header is not among these rows: they are the three data rows, one more than the summary
  // shows.
  EXPECT_EQ((*book->sheets)[0].rows.size(), 3u);
  // Index 10 is the eleventh column, Text. The stored cell keeps its line break; only the Markdown
  // table turns it into a space.
  EXPECT_EQ((*book->sheets)[0].rows[0][10], "line1\nline2");
  EXPECT_EQ((*book->sheets)[2].total_rows, 2501u);
  // The total above comes from the whole sheet although only three of its rows are kept.
  EXPECT_EQ((*book->sheets)[2].rows.size(), 3u);

  // A text named as a workbook and a missing workbook give none.
  testing_support::write_file_text(m_dir.path() / "text.xlsx", "not a workbook");
  EXPECT_FALSE(summarize_data_file(m_dir.path() / "text.xlsx", "text.xlsx"));
  EXPECT_FALSE(summarize_data_file(m_dir.path() / "missing.xlsm", "missing.xlsm"));
}

TEST_F(DataSummary, GivesNoneForOtherKindsAndUnreadableFiles) {
  // The last byte is not valid UTF-8, and the file is given up as a whole, with no partial
  // preview.
  EXPECT_FALSE(summarize("latin1.txt", "caf\xe9"));
  EXPECT_FALSE(summarize("paper.pdf", "%PDF"));
  EXPECT_FALSE(summarize("letter.docx", "x"));
  EXPECT_FALSE(summarize_data_file(m_dir.path() / "missing.csv", "missing.csv"));
  // The name looks like a data file but belongs to a folder, which must give no summary instead of
  // failing.
  fs::create_directories(m_dir.path() / "folder.json");
  EXPECT_FALSE(summarize_data_file(m_dir.path() / "folder.json", "folder.json"));
}

}  // namespace
}  // namespace zept::documents
