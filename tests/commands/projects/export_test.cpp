// The pieces of the PDF exports that need no PDF writer: the size of a JPEG
// picture found by walking its segments, the target names, and the refusal of pages that are
// no JPEG pictures.

#include "commands/projects/export.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "support/file_text.hpp"
#include "support/project_commands.hpp"
#include "support/run_shell.hpp"

namespace zept::commands::projects::exports {
namespace {

// Builds small JPEG byte strings by hand to check how jpeg_size() walks them, then runs the two
// PDF export commands against a project on disk. segment() wraps a body in its marker and a
// big-endian length that counts its own two bytes, so the 9 bytes of frame() give 00 0b. The
// command tests first make a project, then put sources under m_root, and judge the finished PDFs
// with pdfinfo, qpdf and pdfimages, which must be installed.
std::string segment(unsigned char marker, const std::string& body) {
  const std::size_t length = body.size() + 2;
  return std::string{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xff)} +
         body;
}

// The body of a frame header: precision, height, width, one component.
std::string frame(unsigned height, unsigned width) {
  // The braces make a list of chars, so zero bytes are kept. Height comes before width, each high
  // byte first: 1696 by 1200 becomes 06 a0 04 b0.
  return std::string{8,
                     static_cast<char>(height >> 8),
                     static_cast<char>(height & 0xff),
                     static_cast<char>(width >> 8),
                     static_cast<char>(width & 0xff),
                     1,
                     1,
                     0x11,
                     0};
}

TEST(JpegSize, WalksTheSegmentsToTheFrameHeader) {
  const std::string soi = "\xff\xd8";
  // The start of scan and the end-of-image marker; a walk that reaches this without having met a
  // frame header has no size to give.
  const std::string scan = segment(0xda, std::string(8, '\0')) + "\xff\xd9";
  // A complete little JPEG of 16 by 16. Put inside an APP1 body, it offers a frame header that a
  // plain byte search would hit first, while a walk by segment lengths steps over it.
  const std::string thumbnail = soi + segment(0xc0, frame(16, 16)) + scan;
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const struct {
    const char* name;
    std::string bytes;
    // Width first, then height, the reverse of the order in which frame() takes them; no value
    // means that no usable size was found.
    Size size;
  } cases[] = {
      {"baseline", soi + segment(0xe0, "JFIF") + segment(0xc0, frame(1696, 1200)) + scan,
       Size({1200, 1696})},
      {"progressive", soi + segment(0xc2, frame(20, 30)) + scan, Size({30, 20})},
      {"extended", soi + segment(0xc1, frame(7, 9)) + scan, Size({9, 7})},
      {"thumbnail in APP1",
       soi + segment(0xe1, "Exif" + thumbnail) + segment(0xc0, frame(400, 300)) + scan,
       Size({300, 400})},
      {"fill bytes", soi + "\xff\xff" + segment(0xc0, frame(5, 6)) + scan, Size({6, 5})},
      {"zero size", soi + segment(0xc0, frame(0, 10)) + scan, std::nullopt},
      {"scan before frame", soi + scan + segment(0xc0, frame(5, 6)), std::nullopt},
      {"fewer than 9 bytes", "\xff\xd8\xff\xc0\x00", std::nullopt},
      {"no start of image", segment(0xc0, frame(5, 6)), std::nullopt},
      {"PNG", "\x89PNG\r\n\x1a\n" + std::string(32, '\0'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jpeg_size(c.bytes), c.size) << c.name;
}

// Folders and the last extension are dropped, so "a.b.md" keeps "a.b". The second argument is used
// when the path has no file name, as with "" and "input/".
TEST(ExportTarget, NamesTheOutputByTheStem) {
  EXPECT_EQ(export_target("input/a.md", "report"), "output/a.pdf");
  EXPECT_EQ(export_target("a.b.md", "report"), "output/a.b.pdf");
  EXPECT_EQ(export_target("input/notes", "report"), "output/notes.pdf");
  EXPECT_EQ(export_target("", "report"), "output/report.pdf");
  EXPECT_EQ(export_target("input/", "document"), "output/document.pdf");
}

class ExportCommands : public testing_support::ProjectCommandsTest {};

// The pages fail in three ways: valid base64 of a PNG, an empty string, and text that is not
// base64. With no page left the command answers an error instead of an empty PDF.
TEST_F(ExportCommands, RefusesPagesThatAreNoJpegPicturesAndWritesNothing) {
  const std::string id = make_project();
  const json::Value pages = {
      "data:image/png;base64," + base64::encode("\x89PNG\r\n\x1a\n" + std::string(40, 'x')), "",
      "not base64 at all!"};
  EXPECT_EQ(
      error("export_rendered_document_pdf",
            {{"projectId", id}, {"relativePath", "input/slides.pptx"}, {"pagesBase64", pages}}),
      "validation error: No valid page image data received");
  // is_empty() throws for a missing folder, so this also relies on make_project() having laid out
  // output/.
  EXPECT_TRUE(std::filesystem::is_empty(m_root / "output"));
  EXPECT_EQ(
      error("export_project_file_to_pdf", {{"projectId", id}, {"relativePath", "input/none.md"}}),
      "not found: Source file not found: " + (m_root / "input/none.md").string());
  EXPECT_EQ(error("export_project_file_to_pdf", {{"projectId", "nope"}, {"relativePath", "a.md"}}),
            "not found: Project not found: nope");
}

// The URL-safe alphabet without padding, broken into lines, as a browser might hand it over.
std::string url_safe_lines(const std::string& bytes) {
  std::string text = base64::encode(bytes);
  // Padding is at most two signs at the end, and the decoder has to manage without them.
  while (text.ends_with('='))
    text.pop_back();
  for (char& c : text)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The step is 77 because each inserted break takes a place itself. For 200 characters the breaks
  // go in at 76 and 153, which leaves lines of 76, 76 and 48.
  for (std::size_t at = 76; at < text.size(); at += 77)
    text.insert(at, "\n");
  return text;
}

// The sizes pdfimages lists, one "width x height" per picture.
std::vector<std::string> image_sizes(const std::filesystem::path& pdf) {
  // The path stands in single quotes, so it must not contain one itself.
  const std::string listing = testing_support::run_shell("pdfimages -list '" + pdf.string() + "'");
  std::vector<std::string> sizes;
  std::istringstream lines(listing);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2)
      continue;  // the heading and its rule
    // Columns are split at white space, and only the first five are read; width and height are the
    // fourth and fifth.
    std::istringstream fields(line);
    std::string page, num, type, width, height;
    fields >> page >> num >> type >> width >> height;
    sizes.push_back(width + "x" + height);
  }
  return sizes;
}

TEST_F(ExportCommands, TypesetsATextFileAndRendersJpegPages) {
  const std::string id = make_project();
  testing_support::write_file_text(m_root / "input/a.md",
                                   "# Notes\n\nSome *text* and a list:\n\n- one\n- two\n");
  testing_support::write_file_text(m_root / "input/a.b.md", "dots");
  // The byte ff occurs nowhere in UTF-8, so this source is readable as a file but not as text.
  testing_support::write_file_text(m_root / "input/bad.md", "a\xff");
  EXPECT_EQ(
      ok_json("export_project_file_to_pdf", {{"projectId", id}, {"relativePath", "input/a.md"}}),
      "output/a.pdf");
  const auto pdf = m_root / "output/a.pdf";
  EXPECT_NE(testing_support::run_shell("pdfinfo '" + pdf.string() + "'").find("Pages:"),
            std::string::npos);
  // The error stream is joined in, so that the searched text holds all that qpdf says.
  EXPECT_NE(testing_support::run_shell("qpdf --check '" + pdf.string() + "' 2>&1")
                .find("No syntax or stream encoding errors"),
            std::string::npos);
  EXPECT_EQ(
      ok_json("export_project_file_to_pdf", {{"projectId", id}, {"relativePath", "input/a.b.md"}}),
      "output/a.b.pdf");
  EXPECT_EQ(
      error("export_project_file_to_pdf", {{"projectId", id}, {"relativePath", "input/bad.md"}}),
      "validation error: Failed to read source file: stream did not contain valid UTF-8");

  // Pages as the front end renders them: JPEG pictures of two sizes.
  const auto work = m_home_path / "pages";
  std::filesystem::create_directories(work);
  // The two scale options fix the pixel size whatever the page's shape. With -singlefile no page
  // number is added to the name, so the result is big.jpg.
  testing_support::run_shell("pdftoppm -jpeg -r 20 -scale-to-x 300 -scale-to-y 400 -singlefile '" +
                             pdf.string() + "' '" + (work / "big").string() + "'");
  testing_support::run_shell("pdftoppm -jpeg -r 20 -scale-to-x 120 -scale-to-y 90 -singlefile '" +
                             pdf.string() + "' '" + (work / "small").string() + "'");
  const std::string big = testing_support::read_file_text(work / "big.jpg");
  const std::string small = testing_support::read_file_text(work / "small.jpg");
  // Stops here if a rendering failed, since the splice below cuts the big picture after its two
  // start bytes.
  ASSERT_TRUE(big.starts_with("\xff\xd8") && small.starts_with("\xff\xd8"));
  // The big picture with the small one as a thumbnail in an APP1 segment right after its start.
  const std::string exif = "Exif" + std::string(2, '\0') + small;
  // The length has 16 bits, so the small picture may have at most 65527 bytes: 6 for the prefix
  // and 2 for the length itself make 65535.
  const std::size_t length = exif.size() + 2;
  const std::string with_thumbnail = big.substr(0, 2) + "\xff\xe1" +
                                     static_cast<char>(length >> 8) +
                                     static_cast<char>(length & 0xff) + exif + big.substr(2);

  // Three accepted spellings of a page, namely a data URL, unpadded URL-safe text in lines, and
  // bare base64, followed by one page that cannot be decoded.
  const json::Value pages = {"data:image/jpeg;base64," + base64::encode(big), url_safe_lines(small),
                             base64::encode(with_thumbnail), "not base64!"};
  // The bad page is left out and the rest are exported. No slides.pptx was ever written: the path
  // serves only to name the output.
  EXPECT_EQ(
      ok_json("export_rendered_document_pdf",
              {{"projectId", id}, {"relativePath", "input/slides.pptx"}, {"pagesBase64", pages}}),
      "output/slides.pdf");
  const auto rendered = m_root / "output/slides.pdf";
  // The order of the pages is kept. The third must be 300x400; 120x90 there would mean that the
  // thumbnail's header was taken for the picture's.
  EXPECT_EQ(image_sizes(rendered), (std::vector<std::string>{"300x400", "120x90", "300x400"}));
  EXPECT_NE(testing_support::run_shell("qpdf --check '" + rendered.string() + "' 2>&1")
                .find("No syntax or stream encoding errors"),
            std::string::npos);
  // Both exports refresh the index, and the new PDFs are in it.
  const auto files = ok_json("sync_project_files", {{"projectId", id}}).dump();
  EXPECT_NE(files.find("output/slides.pdf"), std::string::npos);
}

}  // namespace
}  // namespace zept::commands::projects::exports
