// pdf_read over real documents: the document engine's fixtures, files written by the PDF
// compiler, and qpdf's and the shell's hostile files.

#include "tools/pdf/read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/text.hpp"
#include "documents/adapters/pdf.hpp"
#include "pdf/compiler/markdown_to_pdf.hpp"
#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::tools::pdf {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;

const fs::path k_documents = fs::path(ZEPT_TEST_FIXTURES) / "documents";

// A failed read is recorded without ending the test, and a null value comes back so that the
// caller can go on. GoogleTest evaluates the streamed operands only when the check fails, which is
// why calling error() there is correct even though a successful answer has no error to show.
json::Value read_ok(const json::Value& arguments) {
  auto answer = read_pdf(arguments);
  EXPECT_TRUE(answer) << json::dump(arguments) << ": " << answer.error().display();
  return answer ? *answer : json::Value{};
}

// The mirror of read_ok: an unexpected success yields an empty string, so the caller's comparison
// with a message fails too and shows which arguments were accepted.
std::string read_error(const json::Value& arguments) {
  auto answer = read_pdf(arguments);
  EXPECT_FALSE(answer) << json::dump(arguments);
  return answer ? std::string{} : answer.error().display();
}

TEST(PdfRead, TheWholeDocumentIsTheEnginesText) {
  const auto path = k_documents / "two_pages.pdf";
  const auto whole = read_ok({{"path", path.string()}});
  const auto engine = documents::adapters::pdf::extract_pdf_text(path);
  ASSERT_TRUE(engine);
  // Comparing the dumps covers the set of keys as well as the values, so an added or a missing
  // field fails here. A null page marks an answer that covers the whole document.
  EXPECT_EQ(json::dump(whole), json::dump(json::Value{{"content", engine->text},
                                                      {"page", nullptr},
                                                      {"path", path.string()},
                                                      {"totalPages", 2},
                                                      {"truncated", false}}));
  EXPECT_TRUE(engine->text.starts_with("--- Page 1 ---\n"));

  // Only a non-negative integer names a page.
  for (const json::Value& page :
       {json::Value("2"), json::Value(2.0), json::Value(-1), json::Value(nullptr)}) {
    const auto answer = read_ok({{"path", path.string()}, {"page", page}});
    // A page of another kind is ignored, not refused: the text "2", the float 2.0, -1 and null
    // give the same content as no page argument.
    EXPECT_EQ(answer["content"], engine->text) << json::dump(page);
    EXPECT_TRUE(answer["page"].is_null());
  }
  // One page is the reader's own text of it, as pdftotext gives it.
  const auto second = read_ok({{"path", path.string()}, {"page", 2}});
  EXPECT_EQ(second["page"], 2);
  // The -f 2 -l 2 options limit pdftotext to the second page. Its output has no "--- Page 2 ---"
  // line, so this also shows that the markers belong to the whole-document text only.
  EXPECT_EQ(second["content"].get<std::string>(),
            run_shell("pdftotext -layout -f 2 -l 2 '" + path.string() + "' -"));
  // Zero is a non-negative integer, so it counts as a page and fails the range check. 4294967297
  // is 2^32 + 1: cut to 32 bits it would become page 1 and be accepted, so the full number has to
  // reach both the check and the message.
  for (const std::uint64_t page : {0ull, 3ull, 4294967297ull}) {
    EXPECT_EQ(read_error({{"path", path.string()}, {"page", page}}),
              "validation error: Requested page " + std::to_string(page) + " out of range (1..2)");
  }
}

TEST(PdfRead, ScannedAndEmptyDocuments) {
  const auto scanned = k_documents / "page_numbers_only.pdf";
  const auto notice = read_ok({{"path", scanned.string()}});
  EXPECT_EQ(notice["content"], documents::adapters::pdf::k_scanned_notice);
  // The line above compares with the engine's own constant and would follow a change to it; the
  // length in bytes pins the wording independently.
  EXPECT_EQ(notice["content"].get<std::string>().size(), 147u);
  EXPECT_EQ(notice["truncated"], false);
  const auto first = read_ok({{"path", scanned.string()}, {"page", 1}});
  // The notice replaces the text only when the whole document is read. Asking for page 1 returns
  // what is really on it, at most nine bytes once trimmed.
  EXPECT_NE(first["content"], notice["content"]);
  EXPECT_LE(text::trim_unicode(first["content"].get<std::string>()).size(), 9u);

  const auto empty = k_documents / "no_pages.pdf";
  const auto none = read_ok({{"path", empty.string()}});
  EXPECT_EQ(none["content"], "(empty pdf document)");
  EXPECT_EQ(none["totalPages"], 0);
  // With no pages the range reads 1..0, which is empty, so even page 1 is refused, while a read
  // without a page succeeds with a placeholder text.
  EXPECT_EQ(read_error({{"path", empty.string()}, {"page", 1}}),
            "validation error: Requested page 1 out of range (1..0)");
}

// "truncated" says that characters were dropped, not bytes.
TEST(PdfRead, CutsByCharacters) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "o.pdf";
  std::string lines;
  for (int line = 0; line < 100; ++line) {
    // The letter takes three bytes in UTF-8, so 100 lines of 30 make 3000 characters but 9000
    // bytes. A limit counted in bytes would therefore cut at a visibly different place. The blank
    // line after each row makes it a paragraph of its own in Markdown.
    for (int i = 0; i < 30; ++i)
      lines += "ộ";
    lines += "\n\n";
  }
  ASSERT_TRUE(zept::pdf::compiler::compile_pdf_document("", lines, path, std::nullopt));
  const auto whole = read_ok({{"path", path.string()}});
  const auto text = whole["content"].get<std::string>();
  ASSERT_GT(text.size(), 8000u);
  ASSERT_LT(text::char_count(text), 32768u);
  EXPECT_EQ(whole["truncated"], false);

  // Zero is a real limit and gives empty content marked as truncated. A negative number or a text
  // is not taken as a limit, so -5 and "100" return the same full text as a limit larger than the
  // document.
  const struct {
    json::Value limit;
    std::size_t chars;
    bool truncated;
  } cases[] = {{100, 100, true},
               {0, 0, true},
               {-5, text::char_count(text), false},
               {"100", text::char_count(text), false},
               {100000, text::char_count(text), false}};
  for (const auto& c : cases) {
    const auto answer = read_ok({{"path", path.string()}, {"max_chars", c.limit}});
    const auto content = answer["content"].get<std::string>();
    EXPECT_EQ(text::char_count(content), c.chars) << json::dump(c.limit);
    EXPECT_TRUE(text.starts_with(content));
    EXPECT_EQ(answer["truncated"], c.truncated) << json::dump(c.limit);
  }

  // The pages after the limit are not read, and the cut is the cut of the whole text, at and
  // around the pages' joins too.
  const auto join = text.find("\n\n--- Page 2 ---");
  ASSERT_NE(join, std::string::npos);
  // The join starts with two newlines, so first_page + 1 and first_page + 2 end after the first
  // and the second of them, and first_page + 3 takes in the first hyphen of the next page's
  // marker. These are the places where counting page by page could drift from cutting the joined
  // text.
  const std::size_t first_page = text::char_count(text.substr(0, join));
  const std::size_t all = text::char_count(text);
  for (const std::size_t limit : {std::size_t{1}, first_page - 1, first_page, first_page + 1,
                                  first_page + 2, first_page + 3, all - 1, all}) {
    const auto answer = read_ok({{"path", path.string()}, {"max_chars", limit}});
    EXPECT_EQ(answer["content"].get<std::string>(), text::first_chars(text, limit)) << limit;
    // The comparison is strict because a limit equal to the length drops nothing: all - 1 is
    // truncated, all is not.
    EXPECT_EQ(answer["truncated"], limit < all) << limit;
  }
}

TEST(PdfRead, FailuresAreValuesAndNeverBlock) {
  testing_support::TempDir dir;
  const auto base = dir.path();
  testing_support::write_file_text(base / "x.pdf", "just some text\n");
  // The first 2000 bytes keep the start of a real PDF and lose its end, unlike x.pdf, which has no
  // PDF structure at all.
  run_shell("head -c 2000 '" + (k_documents / "two_pages.pdf").string() + "' > '" +
            (base / "cut.pdf").string() + "'");
  // Opening a FIFO for reading waits for a writer, and /dev/zero has no end. The type of the file
  // must be checked before a plain open or read, or this test would hang.
  ASSERT_EQ(::mkfifo((base / "p.pdf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", base / "z.pdf");
  fs::create_directory(base / "folder.pdf");

  // Messages name the resolved path: a link is followed.
  const auto load = [&](const std::string& name) {
    // For z.pdf the canonical path is /dev/zero, so the expected message names the target and not
    // the link.
    return "validation error: Failed to load PDF " + fs::canonical(base / name).string() + ": ";
  };
  EXPECT_EQ(read_error(json::Value::object()), "validation error: path is required");
  EXPECT_EQ(read_error({{"path", 5}}), "validation error: path is required");
  EXPECT_EQ(read_error({{"path", "../x.pdf"}}), "permission denied: path traversal rejected");
  // The explicit length of 7 keeps the null byte and what follows it; built from the bare literal,
  // the string would end after "a".
  EXPECT_EQ(read_error({{"path", std::string("a\0b.pdf", 7)}}),
            "permission denied: path contains null byte");
  EXPECT_EQ(read_error({{"path", (base / "none.pdf").string()}}),
            "not found: file " + (base / "none.pdf").string());
  for (const char* name : {"p.pdf", "z.pdf", "folder.pdf"})
    EXPECT_EQ(read_error({{"path", (base / name).string()}}), load(name) + "not a regular file");
  for (const char* name : {"x.pdf", "cut.pdf"}) {
    // Only the prefix is fixed, since the reason after it comes from parsing. The size check still
    // demands that some reason is given.
    const auto error = read_error({{"path", (base / name).string()}});
    EXPECT_TRUE(error.starts_with(load(name))) << error;
    EXPECT_GT(error.size(), load(name).size()) << error;
  }
  const auto locked = read_error({{"path", (k_documents / "locked.pdf").string()}});
  EXPECT_EQ(locked, "validation error: Failed to load PDF " +
                        (k_documents / "locked.pdf").string() +
                        ": the document is protected by a password");
  // The process still answers.
  EXPECT_EQ(read_ok({{"path", (k_documents / "two_pages.pdf").string()}})["totalPages"], 2);
}

}  // namespace
}  // namespace zept::tools::pdf
