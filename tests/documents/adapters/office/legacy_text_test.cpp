// The text scans of legacy Word and PowerPoint streams, on bytes written here and on compound
// files written by LibreOffice and npm `cfb`, and the failures of files that are not such files.

#include "documents/adapters/office/legacy_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;

// Feeds the scans of old Word and PowerPoint streams with hand-written bytes, then runs
// extract_doc_text and extract_ppt_text on whole files. scan_word_stream reads 16-bit units and
// gives lines; scan_powerpoint_stream reads single bytes and gives runs as the bullets of one
// slide. Both return plain values, so a stream with nothing to keep shows as a notice or an empty
// list. The extract functions open the compound file and find the main stream first, and the last
// test pins their messages when that goes wrong.
const fs::path k_documents = fs::path(ZEPT_TEST_FIXTURES) / "documents";

// Text as the 16-bit little-endian units of a Word stream.
std::string wide(std::u16string_view text) {
  // Low byte first, so Ж, U+0416, becomes 16 04.
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(LegacyWordScan, KeepsLinesOfTheTextRanges) {
  using namespace std::string_literals;
  // The s suffix keeps zero bytes inside a literal. In the second case He pairs to 0x6548, outside
  // the kept ranges, and falls back to its low byte H; ll gives l, and o with a zero gives o: Hlo.
  // A fallback byte is judged like any other: 0x2641 gives A, 0x0301 a control byte that is
  // dropped, 0x260D a return that ends the line. The length limit fits a count of UTF-8 bytes: ab
  // with two is dropped, Жж with four is kept.
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a 16-bit word ended by 0x000D", wide(u"Hello\r"), {"Hello"}},
      {"8-bit letters keep the first of each pair", "Hello\0\r\0"s, {"Hlo"}},
      {"short lines are dropped, two Cyrillic letters kept", wide(u"ab\nx\rЖж\r"), {"Жж"}},
      {"no-break spaces trimmed", wide(u"\u00a0Mid\u00a0\u00a0\r"), {"Mid"}},
      {"a lone last byte ends the text", wide(u"End") + "A", {"EndA"}},
      {"a lone last line feed ends the line", wide(u"Tail") + "\n", {"Tail"}},
      {"units outside the ranges fall back to their low byte",
       wide(u"Ab\u2641c\u0301d\u260Dxyz"),
       {"AbAcd", "xyz"}},
      {"the bounds of the ranges",
       wide(u"\u024E\u0250\u0370\u1EFF\u1F00\u001F\u007E\u007F"),
       {"\u024EP\u0370\u1EFF~"}},
  };
  for (const auto& c : cases) {
    const DocxContent content = scan_word_stream(c.bytes);
    std::vector<std::string> lines;
    // Kept lines are joined with a blank line between them, so empty pieces are skipped before
    // comparing.
    for (const std::string_view line : zept::text::split(content.text, '\n')) {
      if (!line.empty())
        lines.emplace_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(content.paragraph_count, c.lines.size()) << c.name;
  }
}

TEST(LegacyWordScan, GivesTheNoticeWhenNothingIsKept) {
  // The length is passed because a C string would end at its first zero. The literal is split so
  // that the letter a is not read as one more hex digit of the escape before it. Both control
  // units and the one-letter line are dropped.
  const DocxContent content =
      scan_word_stream(std::string("\x01\x00\x1f\x00"
                                   "a\x00\r\x00",
                                   8));
  EXPECT_EQ(content.text, "(legacy .doc file contained no extractable text)");
  EXPECT_EQ(content.paragraph_count, 0u);
  // The seven words are those of the notice itself, though no paragraph is counted.
  EXPECT_EQ(content.word_count, 7u);
  EXPECT_EQ(content.warnings,
            std::vector<std::string>{"Legacy .doc format extracted via binary text stream"});
  EXPECT_EQ(content.confidence, 0.8);
  EXPECT_FALSE(content.has_tables);
}

TEST(LegacyPowerPointScan, KeepsRunsOfAtLeastFourCharacters) {
  using namespace std::string_literals;
  // Tabs, control bytes and bytes from 0x80 vanish without ending the run, so Text and here keep
  // the one blank between them. abc has three characters after trimming and misses the minimum of
  // four. In 16-bit Latin text a zero follows each letter and cuts it into runs of one.
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> runs;
  } cases[] = {
      {"zero, line feed and return end runs",
       "Alpha\0Beta\nGamma\rDelta"s,
       {"Alpha", "Beta", "Gamma", "Delta"}},
      {"other bytes are dropped inside a run", "Te\x01xt\x80\xff\t here\0"s, {"Text here"}},
      {"runs are trimmed before they are counted", "  abc  \0  abcd \0"s, {"abcd"}},
      {"16-bit text gives nothing", wide(u"Wide text"), {}},
      {"no bytes", "", {}},
  };
  for (const auto& c : cases) {
    const PresentationContent content = scan_powerpoint_stream(c.bytes);
    // Even no bytes give one slide. The check is fatal because slides[0] is read next.
    ASSERT_EQ(content.slides.size(), 1u) << c.name;
    EXPECT_EQ(content.slides[0].bullet_points, c.runs) << c.name;
    EXPECT_EQ(content.slides[0].title, "Legacy Presentation Content");
    EXPECT_EQ(content.slides[0].slide_number, 1u);
    EXPECT_FALSE(content.slides[0].notes);
    EXPECT_TRUE(content.slides[0].tables.empty());
    EXPECT_EQ(content.total_slides, 1u);
    EXPECT_EQ(content.confidence, 0.75);
    EXPECT_EQ(content.warnings,
              std::vector<std::string>{"Extracted from legacy .ppt binary stream"});
  }
}

TEST(LegacyText, ReadsTheMainStreamOfCompoundFiles) {
  auto synthetic = extract_doc_text(k_documents / "synthetic.doc");
  ASSERT_TRUE(synthetic) << synthetic.error().display();
  EXPECT_EQ(synthetic->text, "Hello\n\nWry\n\nЖж\n\nMid\n\nEndA");
  EXPECT_EQ(synthetic->paragraph_count, 5u);
  EXPECT_EQ(synthetic->word_count, 5u);

  auto textless = extract_doc_text(k_documents / "textless.doc");
  ASSERT_TRUE(textless) << textless.error().display();
  EXPECT_EQ(textless->text, "(legacy .doc file contained no extractable text)");
  EXPECT_EQ(textless->word_count, 7u);

  // LibreOffice's document: two lines of header bytes, then its paragraphs in order.
  auto document = extract_doc_text(k_documents / "document.doc");
  ASSERT_TRUE(document) << document.error().display();
  // Each search starts where the last match was found, so the texts must appear in this order;
  // other text before or between them is allowed.
  std::size_t at = 0;
  for (const char* expected :
       {"Main title", "Second level", "Fourth level", "Some bold and italic words.", "First item",
        "Second item", "Closing paragraph."}) {
    const std::size_t found = document->text.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << " in " << document->text;
    at = found;
  }

  auto slides = extract_ppt_text(k_documents / "synthetic.ppt");
  ASSERT_TRUE(slides) << slides.error().display();
  EXPECT_EQ(slides->slides.at(0).bullet_points,
            (std::vector<std::string>{"Hello World", "Text here", "Spaces trimmed"}));
  // LibreOffice writes its text as 16-bit atoms, which the scan does not keep; what passes its
  // filter are the bytes of a picture's identifier.
  auto libreoffice = extract_ppt_text(k_documents / "slides.ppt");
  ASSERT_TRUE(libreoffice) << libreoffice.error().display();
  EXPECT_EQ(libreoffice->slides.at(0).bullet_points, std::vector<std::string>{"`c44U"});
}

TEST(LegacyText, FailsWithWhatWentWrong) {
  testing_support::TempDir dir;
  fs::copy_file(k_documents / "synthetic.doc", dir.path() / "word.ppt");
  fs::copy_file(k_documents / "renamed_docx.doc", dir.path() / "package.ppt");
  fs::create_directory(dir.path() / "folder.doc");
  // Both helpers read the error without checking for success, so they may be given only paths that
  // fail.
  const auto doc_error = [](const fs::path& path) {
    return extract_doc_text(path).error().display();
  };
  const auto ppt_error = [](const fs::path& path) {
    return extract_ppt_text(path).error().display();
  };
  EXPECT_EQ(doc_error(k_documents / "renamed_docx.doc"),
            "validation error: Failed to open .doc OLE2 container: not a compound file: the "
            "signature is missing");
  EXPECT_EQ(doc_error(k_documents / "no_word_stream.doc"),
            "validation error: WordDocument stream missing in .doc");
  EXPECT_EQ(doc_error(k_documents / "looping_chain.doc"),
            "validation error: Failed to open WordDocument: the stream's sector chain loops back "
            "to sector 3");
  EXPECT_EQ(doc_error(dir.path() / "folder.doc"),
            "validation error: Failed to open .doc OLE2 container: not a "
            "regular file: " +
                (dir.path() / "folder.doc").string());
  EXPECT_EQ(doc_error(dir.path() / "missing.doc"),
            "validation error: Failed to open .doc OLE2 container: No such file or directory");
  EXPECT_EQ(ppt_error(dir.path() / "package.ppt"),
            "validation error: Failed to open .ppt OLE2 container: not a compound file: the "
            "signature is missing");
  EXPECT_EQ(ppt_error(dir.path() / "word.ppt"),
            "validation error: PowerPoint Document stream missing in .ppt");
  // The looping chain belongs to WordDocument, which extract_ppt_text does not ask for, so the
  // missing stream is reported instead of the loop.
  EXPECT_EQ(ppt_error(k_documents / "looping_chain.doc"),
            "validation error: PowerPoint Document stream missing in .ppt");
}

}  // namespace
}  // namespace zept::documents::office
