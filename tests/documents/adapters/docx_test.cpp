// The DOCX reader and adapter on a document written by LibreOffice and on small packages written
// by Python's zipfile for the cases LibreOffice never writes.

#include "documents/adapters/docx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "documents/adapters/office/docx_text.hpp"
#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::adapters::docx {
namespace {

namespace fs = std::filesystem;

// The tests also find the other documents through the parent folder of this path.
const fs::path k_fixture = fs::path(ZEPT_TEST_FIXTURES) / "documents" / "document.docx";

// The inner text goes in unescaped and unchecked, which lets the cases below pass XML that is
// broken on purpose.
std::string body(const std::string& inner) {
  return R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         inner + "</w:body></w:document>";
}
std::string paragraph(const std::string& runs, const std::string& properties = "") {
  return "<w:p><w:pPr>" + properties + "</w:pPr>" + runs + "</w:p>";
}
// xml:space="preserve" marks the blanks as part of the text, which the cases with runs of only
// spaces rely on.
std::string run(const std::string& text, const std::string& properties = "") {
  return "<w:r><w:rPr>" + properties + "</w:rPr><w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
std::string cell(const std::string& inner) {
  return "<w:tc>" + inner + "</w:tc>";
}

// Calls the reader below the adapter, so the tests can check text, counts, warnings and confidence
// as fields instead of as dumped metadata.
class DocxPackages : public ::testing::Test {
 protected:
  // A package of the given parts, extracted.
  Result<office::DocxContent> extract(const json::Value& parts) {
    // One test may build many packages in the same directory; the counter gives each its own name,
    // such as case0.docx and case1.docx.
    const fs::path path = m_dir.path() / ("case" + std::to_string(m_count++) + ".docx");
    json::Value entries = json::Value::array();
    // The keys are the entry names inside the archive, so a test leaves out a part simply by not
    // naming it.
    for (const auto& [name, text] : parts.items())
      entries.push_back({{"name", name}, {"text", text}});
    testing_support::make_zip(path, entries);
    auto archive = office::open_zip_file(path, "invalid docx archive: ");
    if (!archive)
      return fail(archive.error());
    return office::extract_docx_text(*archive);
  }
  testing_support::TempDir m_dir;
  int m_count = 0;
};

TEST(DocxAdapter, ReadsTheLibreOfficeDocument) {
  auto items = DocxAdapter().extract(k_fixture);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  const auto& item = items->front();
  // The order is header, body, footnotes, footer. Headings get marks down to the third level, and
  // a fourth level comes out as plain text.
  EXPECT_EQ(item.content,
            "> [Header] Quarterly header\n\n"
            "# Main title\n\n## Second level\n\n### Third level\n\nFourth level\n\n"
            "Some **bold** and *italic* words.\n\n"
            "Strong start then plain\n\n"
            "- First item\n\n- Second item\n\n"
            "Name:AnnRole:Lead\n\n"
            "| A\\|B | GrandTotal | \n| --- | --- | \n| Outer | x1 y1 x2 y2 | \n\n\n\n\n"
            "Closing paragraph.\n\n\n\n"
            "---\n**Footnotes:**\nThe footnote text.\n\n"
            "> [Footer] Page footer text");
  // Only body paragraphs outside tables count. The four headings, two text lines, two list items,
  // the Name line and the closing line make 10 paragraphs, and their words add up to
  // 2+2+2+2+5+4+2+2+1+2 = 24. Heading and list marks are not words, and the header, footnote and
  // footer add nothing.
  EXPECT_EQ(json::dump(item.metadata),
            R"({"adapter":"docx","confidence":0.98,"format":"docx","has_tables":true,)"
            R"("paragraph_count":10,"warnings":[],"word_count":24})");
  EXPECT_EQ(item.mime, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(item.source, k_fixture.string());
  // The same file read twice must give different ids, so an id stands for one extraction and
  // cannot be derived from the path or the content.
  auto again = DocxAdapter().extract(k_fixture);
  ASSERT_TRUE(again);
  EXPECT_NE(again->front().id, item.id);
}

// The .doc files keep the adapter name and MIME type of DOCX; the format, the lower confidence of
// 0.8 and the warning tell them apart.
TEST(DocxAdapter, ReadsLegacyWordFilesThroughTheirTextStream) {
  const fs::path folder = k_fixture.parent_path();
  const struct {
    std::string file;
    std::string content;
    // A piece of the expected JSON, spliced in between has_tables and warnings, so it must end
    // with a comma.
    std::string counts;
  } cases[] = {
      {"synthetic.doc", "Hello\n\nWry\n\nЖж\n\nMid\n\nEndA", R"("paragraph_count":5,)"},
      {"textless.doc", "(legacy .doc file contained no extractable text)",
       R"("paragraph_count":0,)"},
  };
  for (const auto& c : cases) {
    auto items = DocxAdapter().extract(folder / c.file);
    ASSERT_TRUE(items) << c.file << ": " << items.error().display();
    const auto& item = items->front();
    EXPECT_EQ(item.content, c.content);
    EXPECT_EQ(item.mime, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    // A file without text gets a placeholder as its content, and the words of that placeholder are
    // counted: 7 words, though there are 0 paragraphs.
    EXPECT_EQ(
        json::dump(item.metadata),
        R"({"adapter":"docx","confidence":0.8,"format":"doc","has_tables":false,)" + c.counts +
            R"("warnings":["Legacy .doc format extracted via binary text stream"],"word_count":)" +
            (c.file == "textless.doc" ? "7}" : "5}"));
  }
}

// The extension decides which reader runs. A missing .docx reports the plain system error, while a
// missing .doc reports that its OLE2 container could not be opened.
TEST(DocxAdapter, TakesWordExtensionsAndRefusesOtherFiles) {
  for (const char* name : {"a.docx", "b.DOCX", "c.docm", "d.dotx", "e.doc", "missing.docx"}) {
    EXPECT_TRUE(DocxAdapter().can_handle(fs::path("/x") / name)) << name;
  }
  for (const char* name : {"a.txt", "docx", "a.docx.bak"}) {
    EXPECT_FALSE(DocxAdapter().can_handle(fs::path("/x") / name)) << name;
  }
  testing_support::TempDir dir;
  testing_support::write_file_text(dir.path() / "text.docx", "plain text, no archive");
  fs::create_directories(dir.path() / "folder.docx");
  const struct {
    fs::path path;
    // Only the start of the message, because some of these errors go on with details from the
    // layer that failed.
    std::string error;
  } cases[] = {
      {dir.path() / "text.docx", "validation error: invalid docx archive: "},
      {dir.path() / "missing.docx", "No such file or directory"},
      {dir.path() / "folder.docx", "not a regular file: " + (dir.path() / "folder.docx").string()},
      {dir.path() / "missing.doc",
       "validation error: Failed to open .doc OLE2 container: No such file or directory"},
      {k_fixture.parent_path() / "renamed_docx.doc",
       "validation error: Failed to open .doc OLE2 container: "},
      {k_fixture.parent_path() / "no_word_stream.doc",
       "validation error: WordDocument stream missing in .doc"},
      {k_fixture.parent_path() / "looping_chain.doc",
       "validation error: Failed to open WordDocument: "},
  };
  for (const auto& c : cases) {
    auto items = DocxAdapter().extract(c.path);
    ASSERT_FALSE(items) << c.path;
    EXPECT_TRUE(items.error().display().starts_with(c.error)) << items.error().display();
  }
}

// A heading style wins over list numbering, so Heading2 with numPr gives "## Title" without a
// dash. Heading12 gives a single mark, Heading4 none, and a style named just "3" counts as level
// three.
TEST_F(DocxPackages, WalkTheBodyAsTheRulesSay) {
  // Bold wins where a run is both bold and italic: the runs give **a**, *b* and a plain c, since
  // the value "off" cancels the bold, and together they read "**a***b*c". A bold run of only
  // spaces gets no marks, which would otherwise leave stray asterisks.
  const struct {
    // In the last case the first 20 characters of the paragraph are just its opening tag and the
    // empty properties, so the body closes while that paragraph is still open. The text before it
    // must survive.
    std::string inner;
    // Tabs and breaks between runs are dropped, so "one" and "two" join into one word. A short
    // table row is filled up to the width of the table, as the empty cell after "d" shows, and a
    // table without rows leaves no text.
    std::string text;
    // Text in tables counts toward neither number, and a paragraph of only spaces is not a
    // paragraph.
    std::uint64_t words, paragraphs;
  } cases[] = {
      {paragraph(run("   ")), "", 0, 0},
      {paragraph(run("Title"), R"(<w:pStyle w:val="Heading2"/><w:numPr/>)"), "## Title", 1, 1},
      {paragraph(run("Deep"), R"(<w:pStyle w:val="Heading12"/>)"), "# Deep", 1, 1},
      {paragraph(run("Four"), R"(<w:pStyle w:val="Heading4"/>)"), "Four", 1, 1},
      {paragraph(run("Three"), R"(<w:pStyle w:val="3"/>)"), "### Three", 1, 1},
      {paragraph(run("  ", "<w:b/>") + run("x")), "x", 1, 1},
      {paragraph(run("a", "<w:b/><w:i/>") + run("b", "<w:i/>") + run("c", R"(<w:b w:val="off"/>)")),
       "**a***b*c", 1, 1},
      {paragraph(run("one") + "<w:r><w:tab/><w:br/></w:r>" + run("two")), "onetwo", 1, 1},
      {"<w:tbl><w:tr>" + cell(paragraph(run("a|b"))) + cell(paragraph(run("c"))) + "</w:tr><w:tr>" +
           cell(paragraph(run("d"))) + "</w:tr></w:tbl>",
       "| a\\|b | c | \n| --- | --- | \n| d |  | \n\n\n", 0, 0},
      {"<w:tbl></w:tbl>" + paragraph(run("after")), "after", 1, 1},
      {paragraph(run("kept")) + paragraph(run("lost")).substr(0, 20) + "</w:body>", "kept", 1, 1},
  };
  for (const auto& c : cases) {
    auto content = extract(json::Value{{"word/document.xml", body(c.inner)}});
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(content->text, c.text) << c.inner;
    EXPECT_EQ(content->word_count, c.words) << c.inner;
    EXPECT_EQ(content->paragraph_count, c.paragraphs) << c.inner;
  }
}

TEST_F(DocxPackages, ReportsBrokenBodiesAndReadsTheOtherParts) {
  // The prefix is bound to "x" and not to the WordprocessingML namespace, so these parts are read
  // only if the reader goes by element names and not by namespace.
  const std::string header3 =
      R"(<w:hdr xmlns:w="x"><w:p><w:r><w:t>Third</w:t></w:r></w:p></w:hdr>)";
  const std::string footnotes =
      R"(<w:footnotes xmlns:w="x"><w:footnote><w:p><w:r><w:t>One</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote><w:p><w:r><w:t>Two</w:t></w:r></w:p></w:footnote></w:footnotes>)";
  // A package without word/document.xml is not an error: the other parts are read and the
  // confidence stays at 0.98. The header4 part repeats the text of header3, and that text must
  // appear once. The two footnotes are joined by a space.
  auto without_body = extract(json::Value{{"word/header3.xml", header3},
                                          {"word/header4.xml", header3},
                                          {"word/footnotes.xml", footnotes}});
  ASSERT_TRUE(without_body);
  EXPECT_EQ(without_body->text, "> [Header] Third\n\n\n\n---\n**Footnotes:**\nOne Two");
  EXPECT_EQ(without_body->confidence, 0.98);
  EXPECT_FALSE(without_body->has_tables);

  // The run is still open when its paragraph closes. What was read before that point is kept, the
  // footer is still added, and the damage shows as one warning and a confidence lowered from 0.98
  // to 0.85.
  auto mismatched = extract(json::Value{
      {"word/document.xml", body(paragraph(run("before")) + "<w:p><w:r></w:p>")},
      {"word/footer1.xml", R"(<w:ftr xmlns:w="x"><w:p><w:r><w:t>Foot</w:t></w:r></w:p></w:ftr>)"}});
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched->text, "before\n\n> [Footer] Foot");
  ASSERT_EQ(mismatched->warnings.size(), 1u);
  EXPECT_TRUE(mismatched->warnings[0].starts_with("XML error in docx body: mismatched tag"));
  EXPECT_EQ(mismatched->confidence, 0.85);

  // A declared entity is neither expanded nor read from the file it names: the body ends at its
  // declaration with the one warning, and the other parts are still read.
  auto doctype = extract(json::Value{
      {"word/document.xml",
       R"(<!DOCTYPE d [<!ENTITY a "expanded"><!ENTITY f SYSTEM "file:///etc/hostname">]>)" +
           body(paragraph(run("&a;&f;")))},
      {"word/footer1.xml", R"(<w:ftr xmlns:w="x"><w:p><w:r><w:t>Foot</w:t></w:r></w:p></w:ftr>)"}});
  ASSERT_TRUE(doctype) << doctype.error().display();
  EXPECT_EQ(doctype->text, "> [Footer] Foot");
  // The text `<!DOCTYPE d [` is 13 characters long, which is the column given here.
  EXPECT_EQ(doctype->warnings,
            std::vector<std::string>{"XML error in docx body: document type declarations are not "
                                     "allowed (line 1, column 13)"});
  EXPECT_EQ(doctype->confidence, 0.85);
}

// LibreOffice's document with a document type declared on the second line of its body: the
// header, footnotes and footer as LibreOffice wrote them, no body text, and the one warning in
// the item's metadata.
TEST(DocxAdapter, ReadsTheOtherPartsOfABodyWithADocumentType) {
  const auto path = fs::path(ZEPT_TEST_FIXTURES) / "documents" / "doctype_body.docx";
  auto items = DocxAdapter().extract(path);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  const auto& item = items->front();
  // The body between header and footnotes is empty, but the blank lines around it remain, hence
  // four line breaks in a row.
  EXPECT_EQ(item.content,
            "> [Header] Quarterly header\n\n\n\n"
            "---\n**Footnotes:**\nThe footnote text.\n\n"
            "> [Footer] Page footer text");
  EXPECT_EQ(item.content.find("expanded"), std::string::npos);
  // Both counts are 0 although the content has words, because they cover the body alone. The last
  // literal needs its own delimiter j: the warning contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(json::dump(item.metadata),
            R"({"adapter":"docx","confidence":0.85,"format":"docx","has_tables":false,)"
            R"("paragraph_count":0,"warnings":["XML error in docx body: document type )"
            R"j(declarations are not allowed (line 2, column 22)"],"word_count":0})j");
}

// Malformed XML costs a warning, but a body that cannot be decoded or that grows too large fails
// the whole extraction, with no partial text.
TEST_F(DocxPackages, FailOnABodyThatCannotBeRead) {
  // The hex field puts raw bytes into an entry, which the text field cannot do for bytes that are
  // not valid UTF-8.
  testing_support::make_zip(m_dir.path() / "bad.docx", json::Value::parse(R"([
    {"name": "word/document.xml", "hex": "3c613ee93c2f613e"},
    {"name": "word/header1.xml", "hex": "3c613ee93c2f613e"}])"));
  auto archive = office::open_zip_file(m_dir.path() / "bad.docx", "invalid docx archive: ");
  // The archive itself opens without error; the failure must come from reading the part.
  ASSERT_TRUE(archive);
  auto content = office::extract_docx_text(*archive);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().display(), "stream did not contain valid UTF-8");

  auto bomb =
      DocxAdapter().extract(fs::path(ZEPT_TEST_FIXTURES) / "documents" / "deflate_bomb.docx");
  ASSERT_FALSE(bomb);
  // The limit is 256 MiB (256 * 1024 * 1024 = 268435456) of unpacked data for the entry, and
  // passing it is an error instead of a silent cut.
  EXPECT_EQ(bomb.error().display(), "ZIP entry word/document.xml expands beyond 268435456 bytes");
}

}  // namespace
}  // namespace zept::documents::adapters::docx
