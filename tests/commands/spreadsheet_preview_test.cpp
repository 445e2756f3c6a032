// The spreadsheet preview through `zept call`, as a user calls it: project rows written with the
// sqlite3 command line, files copied into the input zone, the answer read from standard output.
// Delimited text (its own parser, the semicolon rule, line ends, quotes, a kept byte-order mark),
// the LibreOffice workbooks, the size limit and the lookup failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands {
namespace {

namespace fs = std::filesystem;

const fs::path k_workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";

struct CallResult {
  int status = -1;
  std::string out, err;
};

class SpreadsheetPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::canonical(m_home.path()) / "project";
    fs::create_directories(m_root / "input");
    // The first call creates the database; the rows are written beside the program.
    ASSERT_EQ(zept("get_runtime_status", "").status, 0);
    sql("INSERT INTO projects (id, name, directory_path, created_at, updated_at) VALUES ('p1', "
        "'P', '" +
        m_root.string() + "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
  }
  void sql(const std::string& statement) {
    const auto result = testing_support::run_sqlite3(m_home.database_path(), statement);
    ASSERT_EQ(result.status, 0) << result.output;
  }
  // Writes `content` as input/`name` and indexes it under the id `name`.
  void add(const std::string& name, const std::string& content) {
    testing_support::write_file_text(m_root / "input" / name, content);
    index(name);
  }
  void add_copy(const std::string& name, const fs::path& source) {
    fs::copy_file(source, m_root / "input" / name);
    index(name);
  }
  void index(const std::string& name) {
    sql("INSERT INTO project_files (id, project_id, zone, relative_path, created_at, updated_at) "
        "VALUES ('" +
        name + "', 'p1', 'input', 'input/" + name +
        "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
  }
  CallResult zept(const std::string& command, const std::string& arguments) {
    const fs::path out = m_home.path() / "call.out";
    const fs::path err = m_home.path() / "call.err";
    const std::string status = testing_support::run_shell(
        "cd / && ZEPT_CREDENTIAL_STORE=file HOME='" + m_home.path().string() + "' " + ZEPT_BINARY +
        " call " + command + (arguments.empty() ? "" : " '" + arguments + "'") + " >'" +
        out.string() + "' 2>'" + err.string() + "'; echo $?");
    CallResult result{std::stoi(status), testing_support::read_file_text(out), {}};
    // The error is the last line written; log lines come before it.
    std::string errors = testing_support::read_file_text(err);
    if (errors.ends_with('\n'))
      errors.pop_back();
    result.err =
        errors.substr(errors.rfind('\n') == std::string::npos ? 0 : errors.rfind('\n') + 1);
    return result;
  }
  CallResult preview(const std::string& id) {
    return zept("read_project_spreadsheet", R"({"fileId":")" + id + R"("})");
  }
  std::string preview_ok(const std::string& id) {
    const auto result = preview(id);
    EXPECT_EQ(result.status, 0) << id << ": " << result.err;
    std::string out = result.out;
    if (out.ends_with('\n'))
      out.pop_back();
    return out;
  }

  testing_support::TempHome m_home;
  fs::path m_root;
};

TEST_F(SpreadsheetPreview, ParsesDelimitedTextByItsOwnRules) {
  const struct {
    std::string name, content, sheet;
  } cases[] = {
      {"ids.csv", "id,name\n1,Ann\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["id","name"],"rows":[["1","Ann"]],"totalRows":1,"totalCols":2}])"},
      // Semicolons split only a text without commas; the format stays "csv".
      {"semi.csv", "a;b\n1;2\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["a","b"],"rows":[["1","2"]],"totalRows":1,"totalCols":2}])"},
      {"both.csv", "a;b,c\n1;2,3\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["a;b","c"],"rows":[["1;2","3"]],"totalRows":1,"totalCols":2}])"},
      {"tabs.tsv", "a\tb,c\n1\t2\n",
       R"("format":"tsv","sheets":[{"name":"Sheet 1","headers":["a","b,c"],"rows":[["1","2"]],"totalRows":1,"totalCols":2}])"},
      {"plain", "x;y\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["x","y"],"rows":[],"totalRows":0,"totalCols":2}])"},
      // Quotes keep delimiters, line feeds and doubled quotes; one in mid-field opens quoting.
      {"quotes.csv", "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\nab\"c,d\"e,f\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["x,y","say \"hi\"","two\nlines"],"rows":[["abc,de","f"]],"totalRows":1,"totalCols":3}])"},
      {"ends.txt", "a,b\r\n1,2\r3,4\n5,6",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["a","b"],"rows":[["1","2"],["3","4"],["5","6"]],"totalRows":3,"totalCols":2}])"},
      {"blank.csv", "h1,h2\n1,2\n\n,,\n \t \n3,4\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["h1","h2"],"rows":[["1","2"],["3","4"]],"totalRows":2,"totalCols":2}])"},
      // The byte-order mark is no white space: it stays in the first header.
      {"bom.csv", "\xEF\xBB\xBFid , \" name \"\n 1 ,2\n",
       "\"format\":\"csv\",\"sheets\":[{\"name\":\"Sheet "
       "1\",\"headers\":[\"\xEF\xBB\xBFid\",\"name\"],\"rows\":[[\"1\",\"2\"]],\"totalRows\":1,"
       "\"totalCols\":2}]"},
      {"ragged.csv", "a,b,c\n1\n1,2,3,4\n",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["a","b","c"],"rows":[["1"],["1","2","3","4"]],"totalRows":2,"totalCols":3}])"},
      {"open.csv", "a,\"b\nc",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":["a","b\nc"],"rows":[],"totalRows":0,"totalCols":2}])"},
      {"empty.csv", "",
       R"("format":"csv","sheets":[{"name":"Sheet 1","headers":[],"rows":[],"totalRows":0,"totalCols":0}])"},
  };
  for (const auto& c : cases)
    add(c.name, c.content);
  for (const auto& c : cases) {
    EXPECT_EQ(preview_ok(c.name), "{\"filename\":\"" + c.name + "\"," + c.sheet + "}") << c.name;
  }
}

TEST_F(SpreadsheetPreview, PreviewsTheWorkbooksSheets) {
  add_copy("book.xlsx", k_workbooks / "calc_book.xlsx");
  add_copy("rows.xlsx", k_workbooks / "rows_6000.xlsx");
  const std::string book = preview_ok("book.xlsx");
  EXPECT_TRUE(book.starts_with(
      R"({"filename":"book.xlsx","format":"xlsx","sheets":[{"name":"Sales","headers":["Item","Date","Share","Rate","Growth","Third","Time","Flag","Error","Note","Text"],)"
      R"("rows":[["A|B","15/03/2023","26%","50.00%","12.5%","0.3333","0.75","TRUE","#DIV/0!","Merged note","line1\nline2"],)"))
      << book.substr(0, 400);
  EXPECT_NE(
      book.find(
          R"("totalRows":3,"totalCols":11},{"name":"Empty","headers":[],"rows":[],"totalRows":0,"totalCols":0},{"name":"Long","headers":["n","double"],"rows":[["1","2"],)"),
      std::string::npos);
  EXPECT_TRUE(book.ends_with(R"(["2500","5000"]],"totalRows":2500,"totalCols":2}]})"))
      << book.substr(book.size() - 200);

  // 6000 data rows: 5000 are sent, all are counted, the header row not among them.
  const std::string rows = preview_ok("rows.xlsx");
  EXPECT_TRUE(rows.starts_with(
      R"({"filename":"rows.xlsx","format":"xlsx","sheets":[{"name":"Rows","headers":["id","name"],"rows":[["1","row 1"],)"));
  EXPECT_TRUE(rows.ends_with(R"(["5000","row 5000"]],"totalRows":6000,"totalCols":2}]})"))
      << rows.substr(rows.size() - 200);
  EXPECT_EQ(rows.find("row 5001"), std::string::npos);

  // A package without sheets has the placeholder sheet; a merge over the whole sheet keeps a
  // bounded part of it and still counts every row and column.
  testing_support::make_zip(
      m_root / "input" / "none.xlsx",
      json::Value::parse(R"([{"name": "docProps/app.xml", "text": "<x/>"}])"));
  index("none.xlsx");
  EXPECT_EQ(
      preview_ok("none.xlsx"),
      R"({"filename":"none.xlsx","format":"xlsx","sheets":[{"name":"Sheet 1","headers":[],"rows":[],"totalRows":0,"totalCols":0}]})");
  testing_support::make_zip(m_root / "input" / "merged.xlsx",
                            json::Value::parse(R"([{"name": "xl/worksheets/sheet1.xml",
      "text": "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>x</t></is></c><c r=\"ZZZZZZZZ1\"><v>1</v></c></row><row r=\"99999999999\"><c><v>2</v></c></row></sheetData><mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells></worksheet>"}])"));
  index("merged.xlsx");
  const std::string merged = preview_ok("merged.xlsx");
  EXPECT_TRUE(merged.ends_with(R"(],"totalRows":1048575,"totalCols":16384}]})"))
      << merged.substr(merged.size() - 200);
  const auto parsed = json::parse_text(merged);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["sheets"][0]["headers"].size(), 16384u);
  EXPECT_EQ((*parsed)["sheets"][0]["rows"].size(), 63u);
  EXPECT_EQ((*parsed)["sheets"][0]["rows"][62][16383], "x");
}

TEST_F(SpreadsheetPreview, RefusesWhatCannotBePreviewed) {
  // The limit is 20 MiB: a file of exactly that size is read (its blanks make no rows), one
  // byte more is refused before reading.
  add("exact.csv", "h\n" + std::string(20'971'518, ' '));
  add("over.csv", "h\n" + std::string(20'971'519, ' '));
  add("latin.csv", "name\ncaf\xE9\n");
  add("latin.tsv", "name\ncaf\xE9\n");
  add("text.xlsx", "not a workbook");
  add("gone.csv", "a\n");
  fs::remove(m_root / "input" / "gone.csv");
  EXPECT_EQ(
      preview_ok("exact.csv"),
      R"({"filename":"exact.csv","format":"csv","sheets":[{"name":"Sheet 1","headers":["h"],"rows":[],"totalRows":0,"totalCols":1}]})");
  const std::pair<std::string, std::string> cases[] = {
      {"over.csv",
       "validation error: File exceeds 20MB size limit for in-app preview. Please open it in your "
       "system app."},
      {"latin.csv", "storage error: Failed to read CSV file: stream did not contain valid UTF-8"},
      {"latin.tsv", "storage error: Failed to read TSV file: stream did not contain valid UTF-8"},
      {"text.xlsx", "validation error: Invalid xlsx archive: "},
      {"gone.csv", "not found: File does not exist on disk: input/gone.csv"},
      {"nobody", "not found: File not found: nobody"},
  };
  for (const auto& [id, error] : cases) {
    const auto result = preview(id);
    EXPECT_EQ(result.status, 1) << id;
    EXPECT_TRUE(result.err.starts_with(error)) << id << ": " << result.err;
  }
}

}  // namespace
}  // namespace zept::commands
