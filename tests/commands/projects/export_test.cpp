// The pieces of the PDF exports that need no PDF writer: Base64 both ways, the size of a JPEG
// picture found by walking its segments, the target names, and the refusal of pages that are
// no JPEG pictures.

#include "commands/projects/export.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/projects/base64.hpp"
#include "support/project_commands.hpp"

namespace zept::commands::projects::exports {
namespace {

TEST(Base64, EncodesTheStandardPaddedForm) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"\xfb\xff\xbf", "+/+/"},
               {std::string("\0\0", 2), "AAA="}};
  for (const auto& c : cases)
    EXPECT_EQ(encode_base64(c.bytes), c.text) << c.text;
}

TEST(Base64, DecodesLeniently) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYg", "foob"},                  // missing padding
      {"Zm9vY", "foo"},                    // a lone last character adds nothing
      {" Zm9v\r\nYmFy\t", "foobar"},       // white space anywhere
      {"Zm9v\xe2\x80\x83YmFy", "foobar"},  // Unicode white space too
      {"-_-_", "\xfb\xff\xbf"},            // the URL-safe alphabet
      {"+/-_", "\xfb\xff\xbf"},            // both alphabets mixed
      {"Zg==Zm8=", "ffo"},                 // "=" closes its group; decoding goes on
      {"=Zm9v", ""},                       // "=" first ends the text
      {"Z===", std::nullopt},              // "=" in the second place
      {"Zm9v!", std::nullopt},             // a character of neither alphabet
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_base64_lenient(c.text), c.bytes) << c.text;
}

std::string segment(unsigned char marker, const std::string& body) {
  const std::size_t length = body.size() + 2;
  return std::string{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xff)} +
         body;
}

// The body of a frame header: precision, height, width, one component.
std::string frame(unsigned height, unsigned width) {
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
  const std::string scan = segment(0xda, std::string(8, '\0')) + "\xff\xd9";
  const std::string thumbnail = soi + segment(0xc0, frame(16, 16)) + scan;
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const struct {
    const char* name;
    std::string bytes;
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

TEST(ExportTarget, NamesTheOutputByTheStem) {
  EXPECT_EQ(export_target("input/a.md", "report"), "output/a.pdf");
  EXPECT_EQ(export_target("a.b.md", "report"), "output/a.b.pdf");
  EXPECT_EQ(export_target("input/notes", "report"), "output/notes.pdf");
  EXPECT_EQ(export_target("", "report"), "output/report.pdf");
  EXPECT_EQ(export_target("input/", "document"), "output/document.pdf");
}

class ExportCommands : public testing_support::ProjectCommandsTest {};

TEST_F(ExportCommands, RefusesPagesThatAreNoJpegPicturesAndWritesNothing) {
  const std::string id = make_project();
  const json::Value pages = {
      "data:image/png;base64," + encode_base64("\x89PNG\r\n\x1a\n" + std::string(40, 'x')), "",
      "not base64 at all!"};
  EXPECT_EQ(
      error("export_rendered_document_pdf",
            {{"projectId", id}, {"relativePath", "input/slides.pptx"}, {"pagesBase64", pages}}),
      "validation error: No valid page image data received");
  EXPECT_TRUE(std::filesystem::is_empty(m_root / "output"));
  EXPECT_EQ(
      error("export_project_file_to_pdf", {{"projectId", id}, {"relativePath", "input/none.md"}}),
      "not found: Source file not found: " + (m_root / "input/none.md").string());
  EXPECT_EQ(error("export_project_file_to_pdf", {{"projectId", "nope"}, {"relativePath", "a.md"}}),
            "not found: Project not found: nope");
}

}  // namespace
}  // namespace zept::commands::projects::exports
