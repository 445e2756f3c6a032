// PDF text on documents made by real programs (LibreOffice, reportlab, qpdf; see
// tests/support/make_document_fixtures.sh), compared with pdftotext of the same file put through
// the page rules by an independent script.

#include "documents/adapters/pdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::adapters::pdf {
namespace {

namespace fs = std::filesystem;

// Checks text extraction on stored PDF documents at two levels. The extraction function is
// compared first with text that a separate script computes for the same file, then with literal
// strings that pin the page headings and the table layout. The adapter tests then wrap the same
// extraction and look at the item around the text: its content prefix, metadata, source and type.
// Damaged, missing and special files come from a temporary folder, and they too must give an item
// instead of an error.
const fs::path k_fixtures = fs::path(ZEPT_TEST_FIXTURES) / "documents";

// Runs the script through the shell and returns what it prints. The paths stand in single quotes,
// so spaces in them survive the shell. The script folder is found as a sibling of the fixtures
// folder, which needs the macro's path to have no trailing slash, since parent_path() would then
// only drop the slash.
std::string reference_text(const fs::path& pdf, int pages) {
  const fs::path script =
      fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "pdf_page_reference.py";
  return testing_support::run_shell("/usr/bin/python3 '" + script.string() + "' '" + pdf.string() +
                                    "' " + std::to_string(pages));
}

TEST(PdfText, MatchesTheReferenceOfEachDocument) {
  const struct {
    std::string name;
    // Counts blank pages too: the second document is passed as 3 although only two of its pages
    // give text.
    int pages;
  } cases[] = {{"two_pages.pdf", 2}, {"three_pages_blank_middle.pdf", 3}};
  for (const auto& c : cases) {
    auto extracted = extract_pdf_text(k_fixtures / c.name);
    ASSERT_TRUE(extracted) << extracted.error().text();
    EXPECT_FALSE(extracted->is_scanned);
    EXPECT_EQ(extracted->text, reference_text(k_fixtures / c.name, c.pages)) << c.name;
  }
}

TEST(PdfText, FindsTheTableAndNumbersThePages) {
  auto two = extract_pdf_text(k_fixtures / "two_pages.pdf");
  ASSERT_TRUE(two) << two.error().text();
  // Each table row ends in a bar and a space, a blank line closes the table, and the last page
  // ends without a newline.
  EXPECT_EQ(two->text,
            "--- Page 1 ---\n"
            "Inventory report\n"
            "Stock counted at the end of the month.\n"
            "| Name | Qty | Price | \n"
            "| --- | --- | --- | \n"
            "| Apples | 3 | 1.20 | \n"
            "| Pears | 12 | 0.80 | \n"
            "\n"
            "Prices include tax.\n"
            "\n"
            "--- Page 2 ---\n"
            "The second page holds one closing line.");
  auto three = extract_pdf_text(k_fixtures / "three_pages_blank_middle.pdf");
  ASSERT_TRUE(three) << three.error().text();
  // The blank page 2 leaves no heading, but the next one still says 3: numbers follow the
  // document's pages, not the pages that gave text.
  EXPECT_EQ(
      three->text,
      "--- Page 1 ---\nFirst page with some text.\n\n--- Page 3 ---\nThird page with more text.");
}

TEST(PdfAdapter, GivesOneItemWithItsConfidence) {
  testing_support::TempDir dir;
  const std::string whole = testing_support::read_file_text(k_fixtures / "two_pages.pdf");
  // A PDF normally keeps its cross-reference table near the end, so the first quarter of the bytes
  // has lost it.
  testing_support::write_file_text(dir.path() / "cut.pdf", whole.substr(0, whole.size() / 4));
  ::mkfifo((dir.path() / "pipe.pdf").c_str(), 0600);
  // Opening a FIFO for reading waits for a writer, so without a check of the file kind this case
  // would hang instead of failing.
  const std::string pipe = (dir.path() / "pipe.pdf").string();
  const struct {
    fs::path path;
    std::string content;  // a prefix of the content
    std::string metadata;
  } cases[] = {
      {k_fixtures / "two_pages.pdf", "--- Page 1 ---\nInventory report\n",
       R"({"adapter":"pdf","confidence":0.9,"extractor":"poppler","is_scanned":false})"},
      {k_fixtures / "page_numbers_only.pdf", std::string(k_scanned_notice),
       R"({"adapter":"pdf","confidence":0.2,"extractor":"poppler","is_scanned":true})"},
      {k_fixtures / "no_pages.pdf", "(empty pdf document)",
       R"({"adapter":"pdf","confidence":0.9,"extractor":"poppler","is_scanned":false})"},
      {k_fixtures / "locked.pdf",
       "(failed to parse pdf text: Failed to load PDF: the document is protected by a password)",
       R"({"adapter":"pdf","confidence":0.1,"extractor":"poppler","is_scanned":false})"},
      {dir.path() / "cut.pdf",
       "(failed to parse pdf text: Failed to load PDF: Couldn't read xref table)",
       R"({"adapter":"pdf","confidence":0.1,"extractor":"poppler","is_scanned":false})"},
      {dir.path() / "missing.pdf",
       "(failed to parse pdf text: Failed to load PDF: No such file or directory)",
       R"({"adapter":"pdf","confidence":0.1,"extractor":"poppler","is_scanned":false})"},
      {pipe, "(failed to parse pdf text: Failed to load PDF: not a regular file: " + pipe + ")",
       R"({"adapter":"pdf","confidence":0.1,"extractor":"poppler","is_scanned":false})"},
  };
  // The scanned case below compares with this same constant and would follow any edit to it; the
  // fixed length makes such an edit show.
  EXPECT_EQ(k_scanned_notice.size(), 147u);
  for (const auto& c : cases) {
    ASSERT_TRUE(PdfAdapter().can_handle(c.path));
    auto items = PdfAdapter().extract(c.path);
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 1u);
    const auto& item = items->front();
    EXPECT_TRUE(item.content.starts_with(c.content)) << c.path << ": " << item.content;
    EXPECT_EQ(zept::json::dump(item.metadata), c.metadata) << c.path;
    EXPECT_EQ(item.source, c.path.string());
    EXPECT_EQ(item.mime, "application/pdf");
  }
  // These paths do not exist, so the answer comes from the name: case is ignored and only the last
  // extension counts.
  EXPECT_TRUE(PdfAdapter().can_handle("/x/REPORT.PDF"));
  EXPECT_FALSE(PdfAdapter().can_handle("/x/report.pdf.txt"));
}

}  // namespace
}  // namespace zept::documents::adapters::pdf
