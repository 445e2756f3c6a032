// The tool "pdf_generate" and the compile-or-raster pipeline: the arguments and their failures,
// the Markdown file beside the output, what may be replaced, the fallback and its warning, the
// page limit, and a write that fails half-way.

#include "tools/pdf/generate.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/compiler/markdown_to_pdf.hpp"
#include "pdf/raster.hpp"
#include "pdf/render.hpp"
#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "tools/pdf/pdf_peers.hpp"

namespace zept::tools::pdf {
namespace {

using testing_support::read_file_text;
using testing_support::run_shell;
using testing_support::TempDir;
using testing_support::write_file_text;
using namespace test_support;

// The program resolves path texts with the user path resolver; these tests give the tool a
// resolver of the same refusals over their own folder.
PdfGenerateCall call_in(const std::filesystem::path& folder) {
  // The folder is captured by copy, so the returned call doesn't depend on the argument's
  // lifetime. Relative paths land in that folder and absolute ones stay as they are.
  return PdfGenerateCall{
      [folder](std::string_view text) -> std::expected<std::filesystem::path, PathError> {
        // Checked before a path is made: system calls end a name at the null byte, so "a\0b.pdf"
        // would otherwise reach the disk as "a".
        if (text.find('\0') != std::string_view::npos)
          return std::unexpected(PathError::null_byte());
        const std::filesystem::path path(text);
        // Compares whole path parts, so "a/../b.pdf" is refused while a name such as "a..b.pdf"
        // passes.
        for (const auto& part : path) {
          if (part == "..")
            return std::unexpected(PathError::traversal_rejected());
        }
        return path.is_absolute() ? path : folder / path;
      },
      {},
      nullptr,
  };
}

// Gives a text for either outcome, so a call that succeeds against expectation shows its answer in
// the failed comparison instead of reading an error that isn't there.
std::string failure(const json::Value& arguments, const PdfGenerateCall& call) {
  const auto result = generate_pdf(arguments, call);
  return result ? "succeeded: " + json::dump(*result) : result.error().display();
}

// The "-" sends the extracted text to standard output. Error output is merged in, so a PDF that
// can't be read explains itself in the test's message.
std::string pdf_text(const std::filesystem::path& pdf) {
  return run_shell("pdftotext " + quoted(pdf) + " - 2>&1");
}

// One message covers absent, blank and non-string content as well as a source file that can't be
// used, so the tests below share it.
const std::string k_missing_content =
    "validation error: content or an existing markdown source file is required to generate PDF";

TEST(PdfGenerate, NameDescriptionAndSchema) {
  EXPECT_EQ(k_pdf_generate_name, "pdf_generate");
  EXPECT_EQ(json::dump(pdf_generate_parameters()),
            R"x({"properties":{"content":{"description":"Markdown or structured text content to )x"
            R"x(format into PDF","type":"string"},"path":{"description":"Target PDF path (e.g. )x"
            R"x(output/report.pdf)","type":"string"},"title":{"description":"Optional title for )x"
            R"x(the document header","type":"string"}},"required":["path"],"type":"object"})x");
}

TEST(PdfGenerate, ArgumentFailures) {
  TempDir dir;
  const auto call = call_in(dir.path());
  struct Case {
    json::Value arguments;
    std::string error;
  };
  // The path is checked before the content, and arguments that are not an object count as having
  // no path. The explicit length 7 keeps the null byte and what follows it in the string; a plain
  // literal would stop at "a".
  const std::vector<Case> cases = {
      {json::Value::object(), "validation error: path is required"},
      {{{"path", 7}, {"content", "x"}}, "validation error: path is required"},
      {json::Value::array({"r.pdf"}), "validation error: path is required"},
      {{{"path", "a/../b.pdf"}, {"content", "x"}}, "permission denied: path traversal rejected"},
      {{{"path", std::string("a\0b.pdf", 7)}, {"content", "x"}},
       "permission denied: path contains null byte"},
      {{{"path", "r.pdf"}}, k_missing_content},
      {{{"path", "r.pdf"}, {"content", " \n\t "}}, k_missing_content},
      {{{"path", "r.pdf"}, {"content", 12}, {"title", "T"}}, k_missing_content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.arguments));
    EXPECT_EQ(failure(c.arguments, call), c.error);
  }
  // Nothing was written by any of them.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The folders "out" and "sub" don't exist yet, so the call has to create them.
TEST(PdfGenerate, WritesTheFileAndAnswersInKeyOrder) {
  TempDir dir;
  const auto path = dir.path() / "out" / "sub" / "r.pdf";
  const auto result = generate_pdf(
      {{"path", path.string()}, {"title", "Quarterly report"}, {"content", "# Heading\n\nHello"}},
      call_in(dir.path()));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(json::dump(*result),
            R"({"path":)" + json::quote(path.string()) + R"(,"success":true,"totalPages":1})");
  // The file is judged by outside readers, qpdf for its structure and pdftotext for its words, and
  // not by the code that wrote it.
  EXPECT_TRUE(qpdf_clean(path));
  const auto text = pdf_text(path);
  EXPECT_NE(text.find("Quarterly report"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;
}

// The source is the output path with its extension replaced by .md, or with .md added when it has
// none: report.pdf reads report.md and plain reads plain.md.
TEST(PdfGenerate, MarkdownSourceBesideTheOutput) {
  TempDir dir;
  const auto call = call_in(dir.path());
  write_file_text(dir.path() / "report.md", "From the source file");
  write_file_text(dir.path() / "plain.md", "Source of a path without extension");
  // A lone 0xE9 byte is "é" in Latin-1 but not valid UTF-8, so this source counts as unusable.
  write_file_text(dir.path() / "latin.md", "caf\xe9");
  // Opening a pipe without a writer for reading normally blocks, so a tool that opened it like a
  // plain file would hang the test.
  ASSERT_EQ(mkfifo((dir.path() / "fifo.md").c_str(), 0600), 0);
  // /dev/zero never ends, so a read up to the end of the file would not finish. The link also
  // shows that the kind of the target counts.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.md");

  struct Case {
    json::Value arguments;
    std::filesystem::path written;  // empty: the call fails for want of content
    std::string text;
  };
  // Blank content falls through to the source file, while real content wins over it. The
  // report.pdf cases run in order on the same output, so the later ones also replace a PDF made
  // before.
  const std::vector<Case> cases = {
      {{{"path", "report.pdf"}}, "report.pdf", "From the source file"},
      {{{"path", "report.pdf"}, {"content", "   "}}, "report.pdf", "From the source file"},
      {{{"path", "report.pdf"}, {"content", "Given in the call"}},
       "report.pdf",
       "Given in the call"},
      {{{"path", "plain"}}, "plain", "Source of a path without extension"},
      {{{"path", "latin.pdf"}}, {}, ""},
      {{{"path", "fifo.pdf"}}, {}, ""},
      {{{"path", "zero.pdf"}}, {}, ""},
      {{{"path", "absent.pdf"}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.arguments));
    const auto result = generate_pdf(c.arguments, call);
    if (c.written.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), k_missing_content);
      continue;
    }
    ASSERT_TRUE(result) << result.error().display();
    // The answer names the resolved path, although the argument was only a relative name.
    EXPECT_EQ((*result)["path"], (dir.path() / c.written).string());
    EXPECT_NE(pdf_text(dir.path() / c.written).find(c.text), std::string::npos);
  }
  // A call without usable content leaves no output behind, and an output name without extension is
  // used as given.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "latin.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "plain.md.pdf"));
}

TEST(PdfGenerate, ReplacesOnlyPdfsAndEmptyFiles) {
  TempDir dir;
  const auto call = call_in(dir.path());
  write_file_text(dir.path() / "notes.md", "My own notes");
  write_file_text(dir.path() / "data.csv", "a,b\n1,2\n");
  // Three bytes are too short for the "%PDF" signature, so this file is not taken for a PDF
  // despite its name. The empty file below has nothing to lose and may be replaced.
  write_file_text(dir.path() / "short.pdf", "%PD");
  write_file_text(dir.path() / "empty.pdf", "");
  // A real PDF from the tool itself, replaced further down to show that a second run over the same
  // output works.
  ASSERT_TRUE(generate_pdf({{"path", "old.pdf"}, {"content", "first"}}, call));
  ASSERT_EQ(mkfifo((dir.path() / "pipe.pdf").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder.pdf");

  // The message carries the resolved path. Joining a folder with an absolute path gives the
  // absolute path alone, so this also works for /dev/null.
  const auto refused = [&](const char* name) {
    return "validation error: Refusing to replace " + (dir.path() / name).string() +
           ": it is not a PDF file";
  };
  // The source file itself, when the output path names it.
  EXPECT_EQ(failure({{"path", "notes.md"}}, call), refused("notes.md"));
  // The source was found under the output's own name, so writing the result would have destroyed
  // the text it was made from.
  EXPECT_EQ(read_file_text(dir.path() / "notes.md"), "My own notes");
  EXPECT_EQ(failure({{"path", "data.csv"}, {"content", "x"}}, call), refused("data.csv"));
  EXPECT_EQ(read_file_text(dir.path() / "data.csv"), "a,b\n1,2\n");
  EXPECT_EQ(failure({{"path", "short.pdf"}, {"content", "x"}}, call), refused("short.pdf"));
  EXPECT_EQ(failure({{"path", "pipe.pdf"}, {"content", "x"}}, call), refused("pipe.pdf"));
  // A device reads as empty, yet it must not pass as an empty file that may be replaced.
  EXPECT_EQ(failure({{"path", "/dev/null"}, {"content", "x"}}, call), refused("/dev/null"));
  // A folder gets a different answer from the other refusals: the save itself fails, with the
  // system's reason.
  EXPECT_EQ(failure({{"path", "folder.pdf"}, {"content", "x"}}, call),
            "validation error: Failed to save PDF " + (dir.path() / "folder.pdf").string() +
                ": Is a directory");

  ASSERT_TRUE(generate_pdf({{"path", "old.pdf"}, {"content", "second"}}, call));
  EXPECT_NE(pdf_text(dir.path() / "old.pdf").find("second"), std::string::npos);
  ASSERT_TRUE(generate_pdf({{"path", "empty.pdf"}, {"content", "now full"}}, call));
  EXPECT_TRUE(qpdf_clean(dir.path() / "empty.pdf"));
}

TEST(RenderMarkdownPdf, CompilerFailureFallsBackToPicturesWithOneWarning) {
  TempDir dir;
  const auto path = dir.path() / "fallback.pdf";
  // The compiler refuses a document with no content at all; the raster rendering draws its one
  // page, which carries only the footer.
  testing::internal::CaptureStderr();
  const auto pages = zept::pdf::render_markdown_pdf("", " \n ", path, dir.path(), {});
  const auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pages) << pages.error().display();
  EXPECT_EQ(pages->pages, 1u);
  EXPECT_FALSE(pages->cut_at_page_limit);
  const std::string warning =
      "zept_lib::tools::pdf: Vector PDF compiler failed, using raster fallback: validation error: "
      "PDF content is empty\n";
  ASSERT_NE(log.find(warning), std::string::npos) << log;
  // The second search starts one character after the first hit, so finding nothing proves that the
  // warning was logged once.
  EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
  EXPECT_NE(log.find(" WARN "), std::string::npos);
  EXPECT_TRUE(qpdf_clean(path));
  const auto images = pdf_images(path);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 1200);
  // pdffonts prints two heading lines even when it lists no fonts. A count of 2 therefore means
  // that the page has no text fonts and is only a picture.
  EXPECT_EQ(run_shell("pdffonts " + quoted(path) + " | wc -l"), "2\n");

  // A cancelled call writes nothing.
  CancelToken cancel;
  // Cancelled before the call starts. The blank content would otherwise lead to the raster
  // fallback, so the error must be "cancelled" and no file may appear.
  cancel.cancel();
  const auto cancelled = zept::pdf::render_markdown_pdf("", " ", dir.path() / "cancelled.pdf",
                                                        std::nullopt, {}, &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cancelled.pdf"));
}

// Short rows, each a paragraph of its own for the compiler and a block of its own for the raster
// rendering.
std::string short_lines(std::size_t bytes) {
  // Adds whole rows until the size is reached, so the result is never shorter than asked and may
  // run over by part of a row: 10 bytes gives "Row 0" and "Row 1", 14 bytes with their blank
  // lines.
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i)
    out += "Row " + std::to_string(i) + "\n\n";
  return out;
}

// Both paths stop at 200 pages: the compiler through the tool, whose result says so and which
// logs the cut once, and the raster rendering, whose 200th page is as full as the others.
TEST(PdfGenerate, LongDocumentsAreCutAt200PagesWithAWarning) {
  TempDir dir;
  // About 176,000 rows, or some 880 for each of 200 pages, far more than fit, so both renderings
  // must reach the limit.
  const auto markdown = short_lines(2'000'000);
  // The capture covers the tool call alone, so the raster rendering below can't add to the log
  // that is searched.
  testing::internal::CaptureStderr();
  const auto result =
      generate_pdf({{"path", "long.pdf"}, {"content", markdown}}, call_in(dir.path()));
  const auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ((*result)["totalPages"], 200);
  EXPECT_EQ((*result)["note"], "the document was cut at 200 pages");
  EXPECT_EQ(pdf_info_field(dir.path() / "long.pdf", "Pages"), "200");
  const std::string warning =
      "zept_lib::tools::pdf: PDF output cut at 200 pages; the rest of the document was left out\n";
  ASSERT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos);
  // No fallback was logged, so the 200 pages came from the compiler and not from pictures.
  EXPECT_EQ(log.find("raster fallback"), std::string::npos);

  const auto raster_path = dir.path() / "raster.pdf";
  const auto raster = zept::pdf::render_raster_pdf("", markdown, raster_path);
  ASSERT_TRUE(raster) << raster.error().display();
  EXPECT_EQ(raster->pages, 200u);
  EXPECT_TRUE(raster->cut_at_page_limit);
  EXPECT_TRUE(qpdf_clean(raster_path));
  // pdfimages prints two heading lines and then a row for each picture. With one picture a page,
  // row 3 is page 1 and row 202 is page 200; column 15 is the stored size.
  const auto sizes = run_shell("pdfimages -list " + quoted(raster_path) +
                               " | awk 'NR == 3 || NR == 202 {print $15}'");
  // The first and the last page carry about as much ink, so their pictures are about as large.
  std::istringstream in(sizes);
  std::string first, last;
  in >> first >> last;
  // With fewer than 200 pictures the last size would be missing, and std::stod throws on an empty
  // text.
  ASSERT_FALSE(last.empty()) << sizes;
  // std::stod stops at the unit letter after the number, so the comparison holds only while both
  // sizes have the same unit.
  const double a = std::stod(first), b = std::stod(last);
  // The bounds are reciprocal, so neither page is favoured: for a first size of 50 the last must
  // lie between 40 and 62.5.
  EXPECT_GT(b, 0.8 * a) << sizes;
  EXPECT_LT(b, 1.25 * a) << sizes;
  // A short document is not cut.
  const auto short_one = zept::pdf::render_raster_pdf("", "Row", dir.path() / "short.pdf");
  ASSERT_TRUE(short_one);
  EXPECT_FALSE(short_one->cut_at_page_limit);
}

// Run as a child under a file-size limit by the test below.
TEST(PdfGenerate, GenerateUnderFileSizeLimit) {
  // The variable is set only for the child process, so an ordinary run of all tests skips this one
  // and never limits itself.
  const char* target = std::getenv("ZEPT_PDF_GENERATE_LIMITED_TARGET");
  if (target == nullptr)
    GTEST_SKIP() << "run by FailedGenerationKeepsTheOldFile";
  // Both font systems are made first: their built-in faces are in-memory files that count
  // against the limit too.
  TempDir scratch;
  ASSERT_TRUE(zept::pdf::compiler::compile_pdf_document("", "warm", scratch.path() / "a.pdf", {}));
  ASSERT_TRUE(zept::pdf::render_raster_pdf("", "warm", scratch.path() / "b.pdf"));
  // By default this signal ends the process at the first write past the limit. Ignored, it lets
  // the write fail with "File too large", which the tool can report.
  std::signal(SIGXFSZ, SIG_IGN);
  // 16,384 bytes as both the soft and the hard limit. It lasts for the rest of the process, which
  // is why this runs in a child.
  const rlimit limit{16 * 1024, 16 * 1024};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto result =
      generate_pdf({{"path", target}, {"content", short_lines(30'000)}}, call_in(scratch.path()));
  ASSERT_FALSE(result);
  // The parent searches the child's output for this line, so its prefix and closing newline must
  // match what expect_failed_write_keeps looks for.
  std::printf("ERROR=%s\n", result.error().display().c_str());
}

TEST(PdfGenerate, FailedGenerationKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir.path() / "good.pdf";
  ASSERT_TRUE(
      generate_pdf({{"path", path.string()}, {"content", "Small and good."}}, call_in(dir.path())));
  // Kept for a comparison byte by byte: a new document written straight over the old one would
  // leave different bytes even though the call failed.
  const auto before = read_file_text(path);
  ASSERT_LT(before.size(), 16u * 1024);
  // Starts this same program again with only the limited test selected. The helper also expects
  // exactly one file in the folder, so a leftover partial file fails the test, as would anything
  // else put into dir.
  expect_failed_write_keeps(path, before, "ZEPT_PDF_GENERATE_LIMITED_TARGET=" + quoted(path),
                            "PdfGenerate.GenerateUnderFileSizeLimit");
}

TEST(PdfGenerate, PicturesOutsideTheApplicationFolder) {
  testing_support::TempHome home;
  const auto check = outside_data_directory();
  // Files inside the data directory are refused, and so is the directory itself.
  EXPECT_FALSE(check(home.data_dir() / "zept.png"));
  EXPECT_FALSE(check(home.data_dir()));
  // Only the data directory is closed: its neighbours in the same home, .zeptx among them, stay
  // allowed.
  EXPECT_TRUE(check(home.path() / ".zeptx" / "a.png"));
  EXPECT_TRUE(check(home.path() / "project" / "a.png"));
}

}  // namespace
}  // namespace zept::tools::pdf
