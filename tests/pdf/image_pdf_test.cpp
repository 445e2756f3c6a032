// The image-only PDF writer: its bytes against files made by an independent writing of the same
// layout, read back by poppler and qpdf, and its failures.

#include "pdf/image_pdf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "tools/pdf/pdf_peers.hpp"

namespace zept::pdf {
namespace {

using testing_support::read_file_text;
using testing_support::run_shell;
using testing_support::TempDir;
using testing_support::write_file_text;
using namespace zept::tools::pdf::test_support;

const std::filesystem::path k_fixtures = std::filesystem::path(ZEPT_TEST_FIXTURES) / "pdf";

// The size is taken on the caller's word and not read from the JPEG, so a test can declare
// page_a.jpg as 800 by 600.
JpegPage fixture_page(const char* name, std::uint32_t width, std::uint32_t height) {
  return JpegPage{width, height, read_file_text(k_fixtures / name)};
}

// The bytes 00 00 01 02 give 258. The cast to unsigned char keeps a byte above 0x7F from being
// sign-extended over the higher bits. The caller must leave four bytes from the given position on.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(ImagePdf, BytesMatchTheGoldenFiles) {
  struct Case {
    std::vector<JpegPage> pages;
    const char* golden;
  };
  const std::vector<Case> cases = {
      {{fixture_page("page_a.jpg", 8, 8)}, "image_one_page.pdf"},
      {{fixture_page("page_a.jpg", 8, 8), fixture_page("page_b.jpg", 16, 8)},
       "image_two_pages.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const auto bytes = image_pdf_bytes(c.pages, "x.pdf");
    ASSERT_TRUE(bytes);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary files.
    EXPECT_TRUE(*bytes == read_file_text(k_fixtures / c.golden));
  }
}

// The cross-reference stream is checked on its own: every entry must point at its object's
// number, and startxref at the stream itself.
TEST(ImagePdf, CrossReferenceEntriesPointAtTheirObjects) {
  const auto bytes = image_pdf_bytes(
      {fixture_page("page_a.jpg", 8, 8), fixture_page("page_b.jpg", 16, 8)}, "x.pdf");
  ASSERT_TRUE(bytes);
  const std::string_view file = *bytes;
  ASSERT_TRUE(file.starts_with("%PDF-1.5\n1 0 obj\n<</Type/Pages/Kids[5 0 R 9 0 R]/Count 2>>"));
  ASSERT_TRUE(file.ends_with("%%EOF"));
  const auto startxref = file.rfind("startxref\n");
  // The 10 skips "startxref\n" itself, and stoul stops at the first character after the digits.
  const std::size_t xref = std::stoul(std::string(file.substr(startxref + 10)));
  ASSERT_TRUE(file.substr(xref).starts_with(
      "11 0 obj\n<</Root 10 0 R/Type/XRef/Size 12/W[1 4 2]/Index[1 11]/Length 77>>stream\n"));
  // The widths 1, 4 and 2 make entries of seven bytes, and eleven objects of seven bytes give the
  // 77 of /Length.
  const auto table = file.substr(file.find("stream\n", xref) + 7, 77);
  for (std::size_t object = 1; object <= 11; ++object) {
    // /Index starts at object 1, so object 3 has its entry at byte 14 of the table.
    const auto entry = table.substr((object - 1) * 7, 7);
    // Type 1 marks an object stored directly in the file: four bytes of offset follow, then two
    // bytes of generation, here zero.
    EXPECT_EQ(entry[0], '\x01');
    EXPECT_EQ(entry.substr(5), std::string_view("\0\0", 2));
    const auto offset = big_endian(entry, 1);
    EXPECT_TRUE(file.substr(offset).starts_with(std::to_string(object) + " 0 obj\n")) << object;
  }
  // The header "%PDF-1.5\n" is nine bytes long, which puts object 1 at offset 9.
  EXPECT_EQ(big_endian(table, 1), 9u);
  // The 37 counts the newline after Q but not the one before endstream. The matrix stretches the
  // unit square of the image to 595.28 by 841.89 points.
  EXPECT_NE(file.find("<</Length 37>>stream\nq 595.28 0 0 841.89 0 0 cm /Im1 Do Q\n\nendstream "
                      "\nendobj\n"),
            std::string_view::npos);
  EXPECT_NE(file.find("10 0 obj\n<</Type/Catalog/Pages 1 0 R>>\nendobj\n"), std::string_view::npos);
}

TEST(ImagePdf, WrittenFilesReadBackInPopplerAndQpdf) {
  TempDir dir;
  // Neither "out" nor "sub" exists yet, so the writer has to create both folders.
  const auto path = dir.path() / "out" / "sub" / "pictures.pdf";
  // A picture of other proportions still covers the whole A4 page.
  const auto written = write_image_pdf(
      {fixture_page("page_a.jpg", 800, 600), fixture_page("page_b.jpg", 16, 8)}, path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 2u);
  EXPECT_TRUE(qpdf_clean(path));
  EXPECT_EQ(pdf_info_field(path, "Pages"), "2");
  EXPECT_EQ(pdf_info_field(path, "Page size"), "595.28 x 841.89 pts (A4)");
  const auto images = pdf_images(path);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 800);
  EXPECT_EQ(images[0].height, 600);
  EXPECT_EQ(images[1].page, 2);
  EXPECT_EQ(images[1].encoding, "jpeg");
  // pdffonts prints two heading lines even when it finds no font, so two lines mean none.
  EXPECT_EQ(run_shell("pdffonts " + quoted(path) + " | wc -l"), "2\n");

  // An existing file is replaced.
  ASSERT_TRUE(write_image_pdf({fixture_page("page_a.jpg", 8, 8)}, path));
  // Equality with the one-page golden file also shows that no tail of the longer two-page file
  // remains.
  EXPECT_TRUE(read_file_text(path) == read_file_text(k_fixtures / "image_one_page.pdf"));
}

TEST(ImagePdf, Failures) {
  TempDir dir;
  const auto page = fixture_page("page_a.jpg", 8, 8);

  // The empty list must be refused before the target's folder is created, which the check for
  // "new" below proves.
  const auto empty = write_image_pdf({}, dir.path() / "new" / "x.pdf");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "validation error: No page images provided for PDF generation");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));

  write_file_text(dir.path() / "file", "x");
  // A regular file stands where the parent folder would have to be, so creating the folder fails.
  const auto blocked = write_image_pdf({page}, dir.path() / "file" / "x.pdf");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "Not a directory");

  std::filesystem::create_directory(dir.path() / "folder");
  // Here the parent is fine but the target itself is a folder, so the failure comes from saving
  // the file.
  const auto folder = write_image_pdf({page}, dir.path() / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "validation error: Failed to save PDF " +
                                          (dir.path() / "folder").string() + ": Is a directory");
  // Nothing but the two things made above is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 2u);
}

// Run as a child under a file-size limit by the test below.
TEST(ImagePdf, WriteUnderFileSizeLimit) {
  // In an ordinary run the variable is unset and the test skips itself.
  const char* target = std::getenv("ZEPT_IMAGE_PDF_LIMITED_TARGET");
  if (target == nullptr)
    GTEST_SKIP() << "run by FailedWriteKeepsTheOldFile";
  // The 64 KiB of filler exceed the limit of 16 blocks whether the shell counts blocks of 512 or
  // 1024 bytes.
  const auto result = write_image_pdf({JpegPage{8, 8, std::string(64 * 1024, 'j')}}, target);
  ASSERT_FALSE(result);
  std::printf("ERROR=%s\n", result.error().display().c_str());
}

TEST(ImagePdf, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir.path() / "good.pdf";
  ASSERT_TRUE(write_image_pdf({fixture_page("page_a.jpg", 8, 8)}, path));
  const auto before = read_file_text(path);
  // Ignoring XFSZ makes a write past the limit return an error instead of killing the process, so
  // the writer's own failure handling runs.
  expect_failed_write_keeps(
      path, before, "trap '' XFSZ; ulimit -f 16; ZEPT_IMAGE_PDF_LIMITED_TARGET=" + quoted(path),
      "ImagePdf.WriteUnderFileSizeLimit");
}

}  // namespace
}  // namespace zept::pdf
