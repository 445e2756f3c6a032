// The document commands through the invoke handler, as the front end calls them:
// build_context_preview (its argument, its answer's exact JSON, a command thread that keeps
// answering after refused files) and the previews of Word documents and presentations, on
// project rows written with the sqlite3 command line and files copied into the input zone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/make_zip.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands {
namespace {

namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

// Members are destroyed in reverse order of declaration, so the application state goes away before
// the temporary home that holds its database. Keep m_home above m_state.
class BuildContextPreview : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests can use m_state without
  // checking it again.
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    // The expected messages and sources are built from this path. Resolving symbolic links here
    // keeps them on the real path where the temporary directory is reached through a link.
    m_root = fs::canonical(m_home.path());
  }
  // Takes any JSON value, not just a list of strings, so a test can send a wrongly typed argument.
  // The doubled braces build an object with the single key "paths"; the single braces used by
  // callers build arrays.
  testing_support::Answer preview(const json::Value& paths) {
    return invoke_command(m_state.get(), "build_context_preview", json::Value{{"paths", paths}});
  }

  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
  fs::path m_root;
};

TEST_F(BuildContextPreview, AnswersItsArgumentsAndItems) {
  // An empty list is a valid request and gives a successful answer with no items, not an error.
  EXPECT_EQ(ok_of(preview(json::Value::array())),
            R"j({"items":[],"summary":"0 context item(s)","redacted":false})j");
  EXPECT_EQ(
      error_of(invoke_command(m_state.get(), "build_context_preview")),
      "invalid args `paths` for command `build_context_preview`: command build_context_preview "
      "missing required key paths");
  // The list has the right shape but holds a number where a path belongs. Just the start of the
  // message is compared, so the wording of the type error may vary.
  EXPECT_TRUE(error_of(preview(json::Value{1})).starts_with("invalid args `paths` for command"));

  // Two lines of text, and the expected total_rows is 2, so the heading line "x,y" is counted
  // along with "1,2".
  testing_support::write_file_text(m_root / "a.csv", "x,y\n1,2\n");
  const std::string answer = ok_of(preview(json::Value{(m_root / "a.csv").string()}));
  auto parsed = json::parse_text(answer);
  ASSERT_TRUE(parsed) << answer;
  // The test does not know the item's id beforehand, so it is read from the answer and put back
  // into the expected text. Everything else, key order included, is then compared character by
  // character.
  const auto& item = (*parsed)["items"][0];
  const std::string expected_tail =
      "\"source\":\"" + (m_root / "a.csv").string() +
      "\",\"mime\":\"text/csv\",\"content\":\"| x | y | \\n| --- | --- | \\n| 1 | 2 | \\n\","
      "\"metadata\":{\"adapter\":\"csv\",\"confidence\":0.98,\"delimiter\":\",\",\"format\":"
      "\"csv\","
      "\"total_rows\":2}}],\"summary\":\"1 context item(s)\",\"redacted\":false}";
  EXPECT_EQ(answer,
            "{\"items\":[{\"id\":\"" + item["id"].get<std::string>() + "\"," + expected_tail);
  // The count is read by a separate sqlite3 process while the state is still open, so the row must
  // already be committed. One row also shows that the empty and the badly typed requests before it
  // cached nothing.
  EXPECT_EQ(
      testing_support::run_sqlite3(m_home.database_path(), "SELECT count(*) FROM document_cache;")
          .output,
      "1\n");

  // The first path was accepted a moment ago, yet one bad path fails the whole call: the answer is
  // an error and not a partial list.
  EXPECT_EQ(error_of(preview(json::Value{(m_root / "a.csv").string(), "a/../b"})),
            "permission denied: path traversal rejected");
}

// Opening a named pipe for reading normally blocks until a writer appears, and no writer ever
// comes here. A command that opened one that way would hang instead of returning an error.
TEST_F(BuildContextPreview, RefusesPipesAndDevicesAndGoesOn) {
  ::mkfifo((m_root / "x.csv").c_str(), 0600);
  ::mkfifo((m_root / "p.txt").c_str(), 0600);
  // Both files are pipes, but the extension decides which error comes back: .csv has an adapter
  // and is refused for the kind of file, while .txt is refused for having no adapter.
  EXPECT_EQ(error_of(preview(json::Value{(m_root / "x.csv").string()})),
            "not a regular file: " + (m_root / "x.csv").string());
  EXPECT_EQ(error_of(preview(json::Value{(m_root / "p.txt").string()})),
            "validation error: no adapter for " + (m_root / "p.txt").string());
  EXPECT_EQ(ok_of(preview(json::Value::array())),
            R"j({"items":[],"summary":"0 context item(s)","redacted":false})j");
}

const fs::path k_fixtures = fs::path(ZEPT_TEST_FIXTURES) / "documents";

// The commands tested here take a file id instead of a path. A test therefore needs a project row,
// a file row under that project and usually a file on disk before it calls a command.
class DocumentPreviews : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    m_root = fs::canonical(m_home.path()) / "project";
    fs::create_directories(m_root / "input");
    // Nothing in this fixture creates tables, so the insert has to follow app::setup(). The
    // project id p1 is the one that index() writes into each file row.
    sql("INSERT INTO projects (id, name, directory_path, created_at, updated_at) VALUES ('p1', "
        "'P', '" +
        m_root.string() + "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
  }
  // Indexes a file under `id`; with `source` the file is copied into the project first.
  void index(const std::string& id, const std::string& relative, const fs::path& source = {}) {
    // Without a source just the row is written. That serves files a test has written itself, files
    // that should be missing, and paths that should be refused. SetUp creates the input directory
    // alone, so a copy into another directory would need it made first.
    if (!source.empty())
      fs::copy_file(source, m_root / relative, fs::copy_options::overwrite_existing);
    sql("INSERT INTO project_files (id, project_id, zone, relative_path, created_at, updated_at) "
        "VALUES ('" +
        id + "', 'p1', 'input', '" + relative +
        "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
  }
  // Statements are joined from plain strings, so ids and paths passed in must not contain a single
  // quote. A failed assertion leaves this helper but not its caller: the test is marked failed and
  // carries on.
  void sql(const std::string& statement) {
    const auto result = testing_support::run_sqlite3(m_home.database_path(), statement);
    ASSERT_EQ(result.status, 0) << result.output;
  }
  testing_support::Answer call(const std::string& command, const std::string& id) {
    return invoke_command(m_state.get(), command, json::Value{{"fileId", id}});
  }

  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
  fs::path m_root;
};

TEST_F(DocumentPreviews, PreviewsADocumentAndAPresentation) {
  index("d1", "input/report.docx", k_fixtures / "document.docx");
  index("s1", "input/slides.pptx", k_fixtures / "slides.pptx");
  auto document = json::parse_text(ok_of(call("read_project_docx", "d1")));
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["filename"], "report.docx");
  // The start and end are pinned to the header and footer text, which frame the body. The text
  // between is covered by the word and paragraph counts below.
  EXPECT_TRUE((*document)["markdownContent"].get<std::string>().starts_with(
      "> [Header] Quarterly header\n\n# Main title"));
  EXPECT_TRUE(
      (*document)["markdownContent"].get<std::string>().ends_with("> [Footer] Page footer text"));
  EXPECT_EQ((*document)["wordCount"], 24);
  EXPECT_EQ((*document)["paragraphCount"], 10);

  // A body that declares a document type ends there; the rest of the document still shows.
  index("d2", "input/declared.docx", k_fixtures / "doctype_body.docx");
  // Header, footnote and footer text all appear in the Markdown while both counts are 0, so the
  // counts cover the body and not these surrounding parts.
  EXPECT_EQ(ok_of(call("read_project_docx", "d2")),
            R"({"filename":"declared.docx","markdownContent":"> [Header] Quarterly header\n\n)"
            R"(\n\n---\n**Footnotes:**\nThe footnote text.\n\n> [Footer] Page footer text",)"
            R"("wordCount":0,"paragraphCount":0})");

  // rawText is the bullet points joined by line breaks, without the title: slide 2 gives "North
  // grew\nSouth heldsteady" and leaves out "Results".
  EXPECT_EQ(
      ok_of(call("read_project_presentation", "s1")),
      R"({"filename":"slides.pptx","totalSlides":3,"slides":[)"
      R"({"slideNumber":1,"title":"Quarterly review","bulletPoints":["North region"],"rawText":"North region"},)"
      R"({"slideNumber":2,"title":"Results","bulletPoints":["North grew","South heldsteady"],"rawText":"North grew\nSouth heldsteady"},)"
      R"({"slideNumber":3,"title":"Slide 3","bulletPoints":["Closing words"],"rawText":"Closing words"}]})");
}

TEST_F(DocumentPreviews, PreviewsLegacyAndBinaryWorkbooks) {
  const fs::path workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";
  struct Case {
    std::string fixture, relative, format;
  };
  // The last case stores an .xlsx fixture under the name BOOK.XLS. The expected format is "xls"
  // and the file name keeps its capitals, so the format follows the extension in lower case, not
  // the content.
  const std::vector<Case> cases = {
      {"legacy_book.xls", "input/book.xls", "xls"},
      {"legacy_book.xlsb", "input/book.xlsb", "xlsb"},
      {"legacy_book.ods", "input/book.ods", "ods"},
      {"legacy_book_calc.xlsx", "input/BOOK.XLS", "xls"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each workbook gets its own id, w0 to w3, because all four rows live in the same database for
    // the whole loop.
    const std::string id = "w" + std::to_string(n++);
    index(id, c.relative, workbooks / c.fixture);
    auto preview = json::parse_text(ok_of(call("read_project_spreadsheet", id)));
    ASSERT_TRUE(preview) << c.relative;
    EXPECT_EQ((*preview)["filename"], fs::path(c.relative).filename().string());
    EXPECT_EQ((*preview)["format"], c.format);
    const auto& sheets = (*preview)["sheets"];
    // This must be a fatal assertion, since the lines below index sheets 0 to 2. A failure ends
    // the whole test, not just this workbook, and the message names the file.
    ASSERT_EQ(sheets.size(), 3u) << c.relative;
    EXPECT_EQ(sheets[0]["name"], "Sales");
    EXPECT_EQ(sheets[0]["headers"],
              json::Value::array({"Region", "Date", "Share", "Units", "Price", "Total", "Note"}));
    // Every cell arrives as text, numbers included: 12 is "12" and the date is written day first.
    // The bar in "A|B" is left as it is, with no Markdown escape.
    EXPECT_EQ(sheets[0]["rows"][0],
              json::Value::array({"North", "15/03/2023", "0.256", "12", "2.5", "30", "A|B"}));
    EXPECT_EQ(sheets[0]["totalRows"], 4);
    EXPECT_EQ(sheets[0]["totalCols"], 7);
    // A sheet with no counted rows keeps its place in the list, so the large sheet after it is
    // still at index 2.
    EXPECT_EQ(sheets[1]["totalRows"], 0);
    EXPECT_EQ(sheets[2]["totalRows"], 2500);
  }
}

TEST_F(DocumentPreviews, PreviewsLegacyWordAndPowerPointFiles) {
  index("synthetic", "input/synthetic.doc", k_fixtures / "synthetic.doc");
  index("textless", "input/textless.doc", k_fixtures / "textless.doc");
  index("writer", "input/writer.doc", k_fixtures / "document.doc");
  index("deck", "input/deck.ppt", k_fixtures / "synthetic.ppt");
  index("impress", "input/impress.ppt", k_fixtures / "slides.ppt");
  EXPECT_EQ(ok_of(call("read_project_docx", "synthetic")),
            R"({"filename":"synthetic.doc","markdownContent":"Hello\n\nWry\n\nЖж\n\nMid\n\nEndA",)"
            R"("wordCount":5,"paragraphCount":5})");
  // The placeholder sentence goes through the word count, giving 7 from "(legacy" to "text)", but
  // it does not count as a paragraph.
  EXPECT_EQ(
      ok_of(call("read_project_docx", "textless")),
      R"j({"filename":"textless.doc","markdownContent":"(legacy .doc file contained no extractable text)",)j"
      R"j("wordCount":7,"paragraphCount":0})j");
  // LibreOffice's document: its lines joined by blank lines, counted as paragraphs.
  auto writer = json::parse_text(ok_of(call("read_project_docx", "writer")));
  ASSERT_TRUE(writer);
  const std::string text = (*writer)["markdownContent"].get<std::string>();
  EXPECT_NE(text.find("Main title\n\nSecond level\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nClosing paragraph."), std::string::npos) << text;
  // Starts at 1 because n separators divide the text into n + 1 parts. Stepping by 2 moves past
  // the pair just found: "a\n\nb\n\nc" matches at 1 and 4, which gives 3.
  std::size_t lines = 1;
  for (std::size_t at = 0; (at = text.find("\n\n", at)) != std::string::npos; at += 2)
    ++lines;
  EXPECT_EQ((*writer)["paragraphCount"], lines);

  // The title is the same fixed text for both .ppt files, and all their lines land on a single
  // slide, unlike the .pptx answer with its three.
  EXPECT_EQ(
      ok_of(call("read_project_presentation", "deck")),
      R"({"filename":"deck.ppt","totalSlides":1,"slides":[{"slideNumber":1,)"
      R"("title":"Legacy Presentation Content","bulletPoints":["Hello World","Text here","Spaces trimmed"],)"
      R"("rawText":"Hello World\nText here\nSpaces trimmed"}]})");
  // LibreOffice keeps its text in 16-bit atoms: only a run of a picture's identifier bytes passes.
  EXPECT_EQ(
      ok_of(call("read_project_presentation", "impress")),
      R"({"filename":"impress.ppt","totalSlides":1,"slides":[{"slideNumber":1,)"
      R"("title":"Legacy Presentation Content","bulletPoints":["`c44U"],"rawText":"`c44U"}]})");
}

// The same commands as `zept call` runs them, answer on standard output, failure on standard
// error with exit status 1.
TEST_F(DocumentPreviews, PreviewsALegacyDocumentThroughZeptCall) {
  index("synthetic", "input/synthetic.doc", k_fixtures / "synthetic.doc");
  index("looping", "input/looping.doc", k_fixtures / "looping_chain.doc");
  // HOME points the child process at this test's home, so it finds the rows just inserted. The
  // binary's path is not quoted for the shell and must not contain spaces.
  const std::string zept =
      "cd / && ZEPT_CREDENTIAL_STORE=file HOME='" + m_home.path().string() + "' " + ZEPT_BINARY;
  // Standard error is dropped, so the comparison sees standard output alone: the same JSON the
  // invoke handler returns, plus a closing line break.
  EXPECT_EQ(testing_support::run_shell(
                zept + R"( call read_project_docx '{"fileId": "synthetic"}' 2>/dev/null)"),
            R"({"filename":"synthetic.doc","markdownContent":"Hello\n\nWry\n\nЖж\n\nMid\n\nEndA",)"
            R"("wordCount":5,"paragraphCount":5})"
            "\n");
  const std::string errors = (m_home.path() / "errors").string();
  // Standard output is thrown away, so the message can be found just in the error file. The echo
  // must directly follow the command because $? holds the status of the last one run, and grep
  // then removes log lines containing INFO.
  EXPECT_EQ(testing_support::run_shell(
                zept + R"( call read_project_docx '{"fileId": "looping"}' >/dev/null 2>)" + errors +
                "; echo rc=$?; grep -v INFO " + errors),
            "rc=1\nvalidation error: Failed to open WordDocument: the stream's sector chain loops "
            "back to sector 3\n");
}

// Several fixtures are stored under an extension that does not match their content. The expected
// errors show that the extension picks the reader, which then rejects what it finds.
TEST_F(DocumentPreviews, RefusesWhatCannotBePreviewed) {
  index("gone", "input/gone.docx");
  index("pdf", "input/paper.docx", k_fixtures / "two_pages.pdf");
  // No file is put at this path, yet the expected error is about traversal and not about a missing
  // file. The path check therefore has to come before the look on disk.
  index("escape", "../outside.docx");
  index("empty", "///");
  index("package", "input/package.doc", k_fixtures / "renamed_docx.doc");
  index("streamless", "input/streamless.doc", k_fixtures / "no_word_stream.doc");
  index("looping", "input/looping.doc", k_fixtures / "looping_chain.doc");
  index("wordppt", "input/word.ppt", k_fixtures / "synthetic.doc");
  // 20 * 1024 * 1024 is 20971520, so this file sits exactly on the limit. It passes the size check
  // and fails later because a run of x is not an archive; the next file, one byte longer, is
  // refused for its size.
  testing_support::write_file_text(m_root / "input" / "exact.pptx", std::string(20'971'520, 'x'));
  index("exact", "input/exact.pptx");
  testing_support::write_file_text(m_root / "input" / "big.pptx", std::string(20'971'521, 'x'));
  index("big", "input/big.pptx");
  // The error field is the start of the message. Entries ending in "archive: " leave the rest
  // open. An id with no row and a row with no file are both "not found" but carry different texts.
  const struct {
    std::string command, id, error;
  } cases[] = {
      {"read_project_docx", "nobody", "not found: File not found: nobody"},
      {"read_project_docx", "gone", "not found: File does not exist on disk: input/gone.docx"},
      {"read_project_docx", "pdf", "validation error: Invalid docx archive: "},
      {"read_project_docx", "escape", "validation error: Path traversal rejected"},
      {"read_project_docx", "empty", "validation error: Path cannot be empty"},
      {"read_project_docx", "package",
       "validation error: Failed to open .doc OLE2 container: not a compound file: the signature "
       "is missing"},
      {"read_project_docx", "streamless", "validation error: WordDocument stream missing in .doc"},
      {"read_project_docx", "looping",
       "validation error: Failed to open WordDocument: the stream's sector chain loops back to "
       "sector 3"},
      {"read_project_presentation", "wordppt",
       "validation error: PowerPoint Document stream missing in .ppt"},
      {"read_project_presentation", "exact", "validation error: Invalid pptx archive: "},
      {"read_project_presentation", "big",
       "validation error: File exceeds 20MB size limit for in-app preview. Please open it in your "
       "system app."},
  };
  // A failed case does not stop the others. The command runs a second time just when a check
  // fails, to print the full message it really gave.
  for (const auto& c : cases) {
    EXPECT_TRUE(error_of(call(c.command, c.id)).starts_with(c.error))
        << c.id << ": " << error_of(call(c.command, c.id));
  }
}

TEST_F(DocumentPreviews, ShowsAPlaceholderForAPresentationWithoutSlides) {
  // The archive is readable but holds no slide, so this takes a different path from the unreadable
  // .pptx above: a successful answer with one made-up slide, and totalSlides is 1, not 0.
  testing_support::make_zip(
      m_root / "input" / "blank.pptx",
      json::Value::parse(R"([{"name": "docProps/app.xml", "text": "<x/>"}])"));
  index("blank", "input/blank.pptx");
  EXPECT_EQ(ok_of(call("read_project_presentation", "blank")),
            R"({"filename":"blank.pptx","totalSlides":1,"slides":[)"
            R"({"slideNumber":1,"title":"Empty Presentation","bulletPoints":[],"rawText":""}]})");
}

}  // namespace
}  // namespace zept::commands
