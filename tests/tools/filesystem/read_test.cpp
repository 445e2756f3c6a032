#include "tools/filesystem/read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "support/make_zip.hpp"
#include "support/run_shell.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::tools::filesystem {
namespace {

namespace fs = std::filesystem;

// Files written by printf, byte for byte: Latin-1, UTF-16 and cut UTF-8 among them.
class FilesystemRead : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(m_home.path());
    const std::string h = home.string();
    testing_support::run_shell(
        "cd '" + h +
        "' && head -c 70000 /dev/zero | tr '\\0' x > big.txt && "
        "printf 'caf\\351 au lait' > latin1.txt && "
        "printf '\\377\\376h\\000i\\000' > utf16.txt && "
        "printf 'a\\303\\251\\303\\251\\303\\251' > accents.txt && "
        "printf '\\303\\251t\\303\\251' > starts.txt && "
        "printf 'plain text, not a PDF' > data.pdf && printf 'same' > Report.PDF && "
        ": > empty.txt && printf 'hello' > home.txt && mkdir folder");
  }

  std::string read(const std::string& arguments) const {
    auto result = FilesystemReadTool().execute(json::parse_text(arguments).value(), ToolContext{});
    if (!result)
      return result.error().display();
    EXPECT_EQ((*result)["bytes_read"], (*result)["content"].get<std::string>().size());
    EXPECT_EQ((*result)["path"].get<std::string>().rfind(home.string(), 0), 0u);
    result->erase("path");
    result->erase("bytes_read");
    return json::dump(*result);
  }

  testing_support::TempHome m_home;
  fs::path home;
};

TEST_F(FilesystemRead, ReadsWithinTheLimitAndNeverCutsTextSilently) {
  const std::string x65536 = std::string(65536, 'x');
  const struct {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"path": "~/big.txt"})", R"({"content":")" + x65536 + R"(","truncated":true})"},
      {R"({"path": "~/big.txt", "max_bytes": 100.5})",
       R"({"content":")" + x65536 + R"(","truncated":true})"},
      {R"({"path": "~/big.txt", "max_bytes": -5})",
       R"({"content":")" + x65536 + R"(","truncated":true})"},
      {R"({"path": "~/big.txt", "max_bytes": "100"})",
       R"({"content":")" + x65536 + R"(","truncated":true})"},
      {R"({"path": "~/big.txt", "max_bytes": 0})", R"({"content":"","truncated":true})"},
      {R"({"path": "~/empty.txt", "max_bytes": 0})", R"({"content":"","truncated":false})"},
      {R"({"path": "~/accents.txt", "max_bytes": 4})", R"({"content":"aé","truncated":true})"},
      {R"({"path": "~/latin1.txt"})", R"({"content":"caf)"
                                      "\ufffd"
                                      R"( au lait","truncated":false})"},
      {R"({"path": "~/utf16.txt"})", R"({"content":")"
                                     "\ufffd\ufffd"
                                     R"(h\u0000i\u0000","truncated":false})"},
      {R"({"path": "~/starts.txt", "max_bytes": 1})", R"({"content":")"
                                                      "\ufffd"
                                                      R"(","truncated":true})"},
      {R"({"path": "~/data.pdf"})", R"({"content":"plain text, not a PDF","truncated":false})"},
      {R"({"path": "~/Report.PDF"})", R"({"content":"same","truncated":false})"},
      {R"({"path": "  ~/home.txt "})", R"({"content":"hello","truncated":false})"},
      {R"({"path": "~/missing.docx"})", "No such file or directory"},
      {R"({"path": "~/folder"})", "Is a directory"},
      {R"({"path": "~/a/../home.txt"})", "permission denied: path traversal rejected"},
      {R"({"max_bytes": 5})", "validation error: path is required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.arguments), c.expected) << c.arguments;
  }
  auto capped = FilesystemReadTool(3).execute(json::parse_text(R"({"path": "~/home.txt"})").value(),
                                              ToolContext{});
  ASSERT_TRUE(capped);
  EXPECT_EQ((*capped)["content"], "hel");
}

// Documents made by LibreOffice go through their readers and carry their family's flag; the
// text is what the document engine gives for the same file.
TEST_F(FilesystemRead, DocumentsAreReadThroughTheirReaders) {
  const fs::path fixtures = fs::path(ZEPT_TEST_FIXTURES) / "documents";
  const struct {
    const char* name;
    const char* flag;
    const char* contains;
  } cases[] = {{"two_pages.pdf", "is_pdf", "Page"},
               {"document.docx", "is_doc", "#"},
               {"slides.pptx", "is_presentation", "Slide"},
               {"synthetic.doc", "is_doc", "Hello\n\nWry"},
               {"synthetic.ppt", "is_presentation",
                "## Slide 1: Legacy Presentation Content\n\nHello World"}};
  for (const auto& c : cases) {
    fs::copy_file(fixtures / c.name, home / c.name);
    auto result = FilesystemReadTool().execute(
        json::parse_text(std::string(R"({"path": "~/)") + c.name + "\"}").value(), ToolContext{});
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    EXPECT_EQ((*result)[c.flag], true) << c.name;
    EXPECT_NE((*result)["content"].get<std::string>().find(c.contains), std::string::npos)
        << c.name << ": " << (*result)["content"].get<std::string>();
  }
  // The flag is absent when the reader failed and the plain read served.
  auto plain = FilesystemReadTool().execute(json::parse_text(R"({"path": "~/data.pdf"})").value(),
                                            ToolContext{});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->contains("is_pdf"));
}

// Inside a project the run anchors a relative path at the root; `zept tool` does the same.
TEST_F(FilesystemRead, AProjectCallReadsFromTheProjectRoot) {
  const std::string h = home.string();
  fs::create_directories(home / "proj/input");
  std::ofstream(home / "proj/input/notes.txt") << "in the project";
  const std::string zept = "cd / && ZEPT_CREDENTIAL_STORE=file HOME=" + h + " " + ZEPT_BINARY;
  testing_support::run_shell(zept + " call get_runtime_status >/dev/null 2>&1");
  testing_support::run_shell("sqlite3 '" + h +
                             "/.zept/zept.db' \"INSERT INTO projects (id, name, directory_path, "
                             "created_at, updated_at) VALUES ('p', 'P', '" +
                             h +
                             "/proj', '2026-01-01T00:00:00+00:00', "
                             "'2026-01-01T00:00:00+00:00');\"");
  EXPECT_EQ(
      testing_support::run_shell(
          zept + R"( tool --project p filesystem_read '{"path": "input/notes.txt"}' 2>/dev/null)"),
      R"({"bytes_read":14,"content":"in the project","path":")" + h +
          R"(/proj/input/notes.txt","truncated":false})"
          "\n");
}

// A FIFO would hold the call for ever and a device would be read without end; a model may ask for
// more than memory holds. Neither is read.
TEST_F(FilesystemRead, ReadsOnlyRegularFilesAndNeverMoreThanTheCap) {
  const std::string h = home.string();
  testing_support::run_shell("cd '" + h +
                             "' && mkfifo pipe.txt pipe.docx && ln -s /dev/zero zero.txt && "
                             "truncate -s 5G sparse.bin");
  // The path is the resolved one, so a link names what it points at.
  for (const auto& [name, resolved] : {std::pair{"pipe.txt", h + "/pipe.txt"},
                                       {"pipe.docx", h + "/pipe.docx"},
                                       {"zero.txt", std::string("/dev/zero")}}) {
    EXPECT_EQ(read(std::string(R"({"path": "~/)") + name + "\"}"),
              "not a regular file: " + resolved);
  }

  auto huge = FilesystemReadTool().execute(
      json::parse_text(R"({"path": "~/sparse.bin", "max_bytes": 6000000000})").value(),
      ToolContext{});
  ASSERT_TRUE(huge) << huge.error().display();
  EXPECT_EQ((*huge)["bytes_read"], 10485760);
  EXPECT_EQ((*huge)["truncated"], true);
  EXPECT_EQ((*huge)["note"], "max_bytes is capped at 10485760 bytes; at most that much was read");
  // Within the cap the result is as it always was.
  auto small = FilesystemReadTool().execute(
      json::parse_text(R"({"path": "~/sparse.bin", "max_bytes": 10485760})").value(),
      ToolContext{});
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->contains("note"));
}

// A real document that its reader refuses gives the reader's error, never its bytes; a file that
// only bears a document's name is still read as text.
TEST_F(FilesystemRead, ARefusedDocumentGivesItsReadersError) {
  const std::string paragraph =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>Secret</w:t></w:r></w:p></w:body></w:document>)";
  testing_support::make_zip(
      home / "bomb.docx",
      json::Value::array({json::Value{
          {"name", "word/document.xml"}, {"text", std::string(1 << 16, 'a')}, {"repeat", 4160}}}));
  testing_support::make_zip(
      home / "dtd.docx", json::Value::array({json::Value{
                             {"name", "word/document.xml"},
                             {"text", R"(<!DOCTYPE d [<!ENTITY a "expanded">]>)" + paragraph}}}));
  std::ofstream(home / "notes.docx") << "only a name";

  EXPECT_EQ(read(R"({"path": "~/bomb.docx"})"),
            "ZIP entry word/document.xml expands beyond 268435456 bytes");
  // A body stopped at its document type declaration gives what was read, and says why it is
  // short: here nothing, and in LibreOffice's document its header, footnotes and footer.
  EXPECT_EQ(read(R"({"path": "~/dtd.docx"})"),
            R"({"content":"","is_doc":true,"truncated":false,"warnings":["XML error in docx body: )"
            R"j(document type declarations are not allowed (line 1, column 13)"]})j");
  fs::copy_file(fs::path(ZEPT_TEST_FIXTURES) / "documents" / "doctype_body.docx",
                home / "declared.docx");
  EXPECT_EQ(read(R"({"path": "~/declared.docx"})"),
            R"({"content":"> [Header] Quarterly header\n\n\n\n---\n**Footnotes:**\nThe )"
            R"(footnote text.\n\n> [Footer] Page footer text","is_doc":true,"truncated":false,)"
            R"("warnings":["XML error in docx body: document type declarations are not allowed )"
            R"j((line 2, column 22)"]})j");
  EXPECT_EQ(read(R"({"path": "~/notes.docx"})"), R"({"content":"only a name","truncated":false})");
}

// A file that the readers take for an archive, a compound file or a PDF, wherever the container
// starts in it, and that no reader takes by its name gives an error that names its kind, never
// its bytes; a text that only begins like one is text.
TEST_F(FilesystemRead, AContainerNoReaderTakesGivesItsKindNotItsBytes) {
  const std::string h = home.string();
  const fs::path documents = fs::path(ZEPT_TEST_FIXTURES) / "documents";
  testing_support::make_zip(home / "bundle.zip",
                            json::Value::array({json::Value{{"name", "a.txt"}, {"text", "hi"}}}));
  testing_support::make_zip(home / "empty.zip", json::Value::array());
  fs::copy_file(documents / "two_pages.pdf", home / "pages.txt");
  fs::copy_file(documents / "locked.pdf", home / "locked.txt");
  fs::copy_file(documents / "document.docx", home / "document.docx");
  testing_support::run_shell(
      "cd '" + h + "' && printf '\\320\\317\\021\\340\\241\\261\\032\\341rest' > old.bin" +
      " && { printf x; cat bundle.zip; } > behind.txt" +
      " && { printf x; cat document.docx; } > behind.docx" +
      " && { printf 'Notes\\n'; cat pages.txt; } > late.txt" +
      " && printf '%%PDF-1.4 is the version we target' > report.txt" +
      " && printf 'PK\\003\\004 starts the local header' > zipnotes.txt" +
      " && printf 'PK\\003\\004 not an archive' > data.docx");
  struct Case {
    std::string name;
    std::string answer;
  };
  const auto refused = [&](const std::string& kind, const std::string& name) {
    return "cannot read " + kind + " as text: " + h + "/" + name;
  };
  const Case cases[] = {
      {"bundle.zip", refused("a ZIP archive", "bundle.zip")},
      {"empty.zip", refused("a ZIP archive", "empty.zip")},
      {"behind.txt", refused("a ZIP archive", "behind.txt")},
      {"old.bin", refused("an OLE compound file", "old.bin")},
      {"pages.txt", refused("a PDF document", "pages.txt")},
      {"locked.txt", refused("a PDF document", "locked.txt")},
      {"late.txt", refused("a PDF document", "late.txt")},
      {"report.txt", R"({"content":"%PDF-1.4 is the version we target","truncated":false})"},
      {"zipnotes.txt", R"({"content":"PK\u0003\u0004 starts the local header","truncated":false})"},
      {"data.docx", R"({"content":"PK\u0003\u0004 not an archive","truncated":false})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(R"({"path": "~/)" + c.name + "\"}"), c.answer) << c.name;
  // A document behind one byte is read by its reader as it would be without it.
  const std::string document = read(R"({"path": "~/document.docx"})");
  EXPECT_TRUE(document.starts_with(R"({"content":")") &&
              document.find("is_doc") != std::string::npos)
      << document;
  EXPECT_EQ(read(R"({"path": "~/behind.docx"})"), document);
}

}  // namespace
}  // namespace zept::tools::filesystem
