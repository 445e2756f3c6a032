// The PPTX reader and adapter on a presentation written by LibreOffice (and the same package
// with its slides moved), and on small packages written by Python's zipfile.

#include "documents/adapters/pptx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::adapters::pptx {
namespace {

namespace fs = std::filesystem;

// Checks how presentations become Markdown, one section per slide with heading, body, tables and
// speaker notes, each closed by a rule. Stored files cover real presentations and the legacy
// binary format. For cases that no office program would write, small helpers build XML strings, a
// fixture packs them into an archive, and the adapter reads that archive like any other file. The
// order of the parts handed to the fixture matters, because one test relies on the archive's own
// order.
const fs::path k_fixtures = fs::path(ZEPT_TEST_FIXTURES) / "documents";

// Turns a failure into text with an "error: " prefix, so one string comparison can check either
// outcome. It reads only the first item, so it fits results where the whole presentation is one
// item.
std::string content_of(const fs::path& path) {
  auto items = PptxAdapter().extract(path);
  if (!items)
    return "error: " + items.error().display();
  return items->front().content;
}

TEST(PptxAdapter, ReadsTheLibreOfficePresentation) {
  auto items = PptxAdapter().extract(k_fixtures / "slides.pptx");
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(items->front().content,
            "## Slide 1: Quarterly review\n\nNorth region\n\n> **Speaker Notes:** Open with the "
            "totals.\n\n---\n\n"
            "## Slide 2: Results\n\nNorth grew\n\nSouth heldsteady\n\n"
            "| A\\|B | Amount | \n| --- | --- | \n| Apples | 5units | \n\n\n"
            "> **Speaker Notes:** Mention the table.\n\n---\n\n"
            "## Slide 3: Untitled Slide\n\nClosing words\n\n---");
  EXPECT_EQ(
      json::dump(items->front().metadata),
      R"({"adapter":"pptx","confidence":0.98,"format":"pptx","total_slides":3,"warnings":[]})");
  EXPECT_EQ(items->front().mime,
            "application/vnd.openxmlformats-officedocument.presentationml.presentation");
}

TEST(PptxAdapter, ReadsLegacyPresentationsAsOneSlide) {
  auto items = PptxAdapter().extract(k_fixtures / "synthetic.ppt");
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(items->front().content,
            "## Slide 1: Legacy Presentation Content\n\nHello World\n\nText here\n\nSpaces "
            "trimmed\n\n---");
  // The lower confidence and the fixed warning mark text taken from a binary stream; the format
  // field tells the two kinds apart.
  EXPECT_EQ(json::dump(items->front().metadata),
            R"({"adapter":"pptx","confidence":0.75,"format":"ppt","total_slides":1,)"
            R"("warnings":["Extracted from legacy .ppt binary stream"]})");
  // The type stays that of the newer format even for a .ppt file, so callers must look at the
  // format field instead.
  EXPECT_EQ(items->front().mime,
            "application/vnd.openxmlformats-officedocument.presentationml.presentation");
  // A stream without a kept run still gives the slide: its heading and the separator.
  EXPECT_EQ(content_of(k_fixtures / "wide_text.ppt"),
            "## Slide 1: Legacy Presentation Content\n\n---");
}

TEST(PptxAdapter, GivesMovedSlidesTheirOwnNotes) {
  // Notes must follow the slide's own relationship and not its position. Matching by number would
  // put "Open with the totals." under the first slide, which has no notes, and leave the last
  // slide with the wrong ones.
  EXPECT_EQ(content_of(k_fixtures / "slides_reordered.pptx"),
            "## Slide 1: Untitled Slide\n\nClosing words\n\n---\n\n"
            "## Slide 2: Results\n\nNorth grew\n\nSouth heldsteady\n\n"
            "| A\\|B | Amount | \n| --- | --- | \n| Apples | 5units | \n\n\n"
            "> **Speaker Notes:** Mention the table.\n\n---\n\n"
            "## Slide 3: Quarterly review\n\nNorth region\n\n> **Speaker Notes:** Open with the "
            "totals.\n\n---");
}

TEST(PptxAdapter, TakesPresentationExtensionsAndRefusesOtherFiles) {
  for (const char* name : {"a.pptx", "b.PPTM", "c.potx", "d.ppt"}) {
    EXPECT_TRUE(PptxAdapter().can_handle(fs::path("/x") / name)) << name;
  }
  EXPECT_FALSE(PptxAdapter().can_handle("/x/a.key"));
  testing_support::TempDir dir;
  testing_support::write_file_text(dir.path() / "text.pptx", "no archive");
  // Only the prefix is compared; the rest of the message is detail from opening the archive.
  EXPECT_TRUE(content_of(dir.path() / "text.pptx")
                  .starts_with("error: validation error: invalid pptx archive: "));
  // Neither file exists, yet the messages differ: a missing .ppt is reported as a validation error
  // of its container, a missing .pptx as the plain system error.
  EXPECT_EQ(
      content_of(dir.path() / "old.ppt"),
      "error: validation error: Failed to open .ppt OLE2 container: No such file or directory");
  EXPECT_EQ(content_of(dir.path() / "missing.pptx"), "error: No such file or directory");
}

// Wraps shapes in the least slide markup the reader needs. The namespace names are just "p" and
// "a", so these tests pass only while the reader does not insist on the official namespace
// addresses.
std::string slide(const std::string& shapes) {
  return R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree>)" + shapes +
         "</p:spTree></p:cSld></p:sld>";
}
// An empty placeholder gives an ordinary body shape. Both arguments go in as raw XML, so text with
// & or < must already be escaped.
std::string shape(const std::string& placeholder, const std::string& paragraphs) {
  return "<p:sp><p:nvSpPr><p:nvPr>" + placeholder + "</p:nvPr></p:nvSpPr><p:txBody>" + paragraphs +
         "</p:txBody></p:sp>";
}
std::string para(const std::string& text) {
  return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
}
// The paragraph sits directly under the root, without a shape around it, and must still be read as
// notes.
std::string notes(const std::string& text) {
  return "<p:notes xmlns:p=\"p\" xmlns:a=\"a\">" + para(text) + "</p:notes>";
}
std::string rels(const std::string& relationships) {
  return "<Relationships xmlns=\"r\">" + relationships + "</Relationships>";
}
// Takes whole sldId elements, so that a test can set the plain id and the r:id attribute apart
// from each other.
std::string presentation(const std::string& ids) {
  return "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>" + ids +
         "</p:sldIdLst></p:presentation>";
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// Writes each package under a new number, case0.pptx, case1.pptx and so on, so several packages in
// one test never overwrite each other. The folder lives as long as the fixture object, which keeps
// the returned paths usable for the whole test.
class PptxPackages : public ::testing::Test {
 protected:
  fs::path package(const Parts& parts) {
    const fs::path path = m_dir.path() / ("case" + std::to_string(m_count++) + ".pptx");
    json::Value entries = json::Value::array();
    // Parts are added to an array in the order given, not to an object, because the archive's
    // order is itself under test.
    for (const auto& [name, text] : parts)
      entries.push_back({{"name", name}, {"text", text}});
    testing_support::make_zip(path, entries);
    return path;
  }
  std::string content(const Parts& parts) { return content_of(package(parts)); }
  testing_support::TempDir m_dir;
  int m_count = 0;
};

TEST_F(PptxPackages, OrderSlidesByThePresentationsList) {
  const std::string title = R"(<p:ph type="title"/>)";
  // Traces the list by entry. The first has id rB but r:id rA, and r:id decides, so slide9.xml
  // comes first through an absolute target. The second gives no slide but still uses up number 2.
  // The third reaches slide1.xml through a relative target and becomes slide 3. Neither slide has
  // relationships of its own, so notes are matched by position: notesSlide1 goes to slide9.xml,
  // and the blank notesSlide3 adds nothing.
  const Parts listed = {
      {"ppt/_rels/presentation.xml.rels",
       rels(R"(<Relationship Id="rA" Target="/ppt/slides/slide9.xml"/>)"
            R"(<Relationship Id="rB" Target="slides/slide1.xml"/>)"
            R"(<Relationship Id="rC" Target="slides/gone.xml"/>)")},
      {"ppt/presentation.xml",
       presentation(R"(<p:sldId id="rB" r:id="rA"/><p:sldId id="rC"/><p:sldId r:id="rB"/>)")},
      {"ppt/slides/slide9.xml",
       slide(shape(title, para("First") + para("Second")) + shape("", para("Body")))},
      {"ppt/slides/slide1.xml", slide(shape(R"(<p:ph type="subTitle"/>)", para("Sub")))},
      {"ppt/notesSlides/notesSlide3.xml", notes("   ")},
      {"ppt/notesSlides/notesSlide1.xml", notes("By position")},
  };
  EXPECT_EQ(content(listed),
            "## Slide 1: First\n\nSecond\n\nBody\n\n> **Speaker Notes:** By position\n\n---\n\n"
            "## Slide 3: Untitled Slide\n\nSub\n\n---");

  // Without a presentation part the archive's order is taken, relationship files left out.
  const Parts unlisted = {
      {"ppt/slides/slide2.xml", slide(shape(title, para("Two")))},
      {"ppt/slides/_rels/slide2.xml.rels", rels("")},
      {"ppt/slides/slide1.xml", slide(shape(title, para("One")))},
  };
  // slide2.xml was packed first and so becomes slide 1: numbers come from the order of reading,
  // not from the file name.
  EXPECT_EQ(content(unlisted), "## Slide 1: Two\n\n---\n\n## Slide 2: One\n\n---");
  // A valid archive without slides is a result with a notice, not an error.
  EXPECT_EQ(content({{"docProps/app.xml", "<x/>"}}), "(empty presentation)");
}

TEST_F(PptxPackages, KeepWhatASlideGaveBeforeAnError) {
  // The broken shape closes p:sp while a:p is still open. The title comes before it and is kept,
  // the notes part is read all the same, and slide 1 is not touched.
  const Parts parts = {
      {"ppt/slides/slide1.xml", slide(shape("", para("fine")))},
      {"ppt/slides/slide2.xml",
       slide(shape(R"(<p:ph type="ctrTitle"/>)", para("Kept title")) + "<p:sp><a:p></p:sp>")},
      {"ppt/notesSlides/notesSlide2.xml", notes("Still read")},
  };
  auto items = PptxAdapter().extract(package(parts));
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(items->front().content,
            "## Slide 1: Untitled Slide\n\nfine\n\n---\n\n"
            "## Slide 2: Kept title\n\n> **Speaker Notes:** Still read\n\n---");
  // One warning lowers the confidence from 0.98 to 0.85.
  EXPECT_EQ(items->front().metadata["confidence"], 0.85);
  ASSERT_EQ(items->front().metadata["warnings"].size(), 1u);
  // The warning names the slide, so a reader can tell which section may be incomplete.
  EXPECT_TRUE(items->front().metadata["warnings"][0].get<std::string>().starts_with(
      "XML error in slide 2: mismatched tag"));
}

TEST(ResolvePartTarget, JoinsAgainstTheFolder) {
  // The ".." removes "slides" from the folder before the rest is added. A leading slash, as in the
  // next case, starts at the package root and is dropped, since archive names have none.
  EXPECT_EQ(office::resolve_part_target("ppt/slides", "../notesSlides/notesSlide3.xml"),
            "ppt/notesSlides/notesSlide3.xml");
  EXPECT_EQ(office::resolve_part_target("ppt/slides", "/ppt/x.xml"), "ppt/x.xml");
  EXPECT_EQ(office::resolve_part_target("ppt/slides", "./a/../b.xml"), "ppt/slides/b.xml");
}

}  // namespace
}  // namespace zept::documents::adapters::pptx
