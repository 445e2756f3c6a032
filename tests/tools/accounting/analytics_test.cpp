// The analytics tools through the registry on files written here and read back with the
// sqlite3 command line: identifiers, the query guard, the import, queries and reconciliation.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"
#include "tools/accounting/analytics_db.hpp"
#include "tools/accounting/tools.hpp"
#include "tools/registry.hpp"

namespace zept::tools::accounting {
namespace {

namespace fs = std::filesystem;

// The cases show the rule: letters are lowered, a run of other characters between words becomes
// one underscore (" - " in "Q1 2024 - Sales"), and underscores at either end are dropped. An
// underscore already in the name is kept, so a__b stays as it is. A leading digit gets the prefix
// col_, and a name with nothing left becomes col.
TEST(AnalyticsNames, SanitisesIdentifiersAndMakesThemUnique) {
  const std::pair<std::string, std::string> cases[] = {
      {"Net Amount (USD)", "net_amount_usd"},
      {"Q1 2024 - Sales", "q1_2024_sales"},
      {"2024 Sales", "col_2024_sales"},
      {"a__b", "a__b"},
      {"-x-", "x"},
      {"\xC3\x84rger", "rger"},
      {"", "col"},
      {"___", "col"},
      {"%%%", "col"},
      {"A.B/C-D", "a_b_c_d"},
      {"A.B/C\\D", "a_b_c_d"},
  };
  for (const auto& [input, output] : cases)
    EXPECT_EQ(sanitize_identifier(input), output) << input;
  // The first use of a name stays bare and later ones are numbered from 1.
  EXPECT_EQ(unique_column_names({"amount", "amount", "amount"}),
            (std::vector<std::string>{"amount", "amount_1", "amount_2"}));
  // The number counts repeats of the input name and is not compared with the other names: the
  // second a becomes a_1 beside the a_1 that was given. dup.csv below has these headers, and there
  // the engine refuses the table.
  EXPECT_EQ(unique_column_names({"a", "a", "a_1"}), (std::vector<std::string>{"a", "a_1", "a_1"}));
}

// Blank cells have no say in the type, one cell that is no number makes the column TEXT, and a
// column of blanks is TEXT too. A thousands separator or a decimal point gives REAL.
// 9223372036854775808 is one more than a signed 64-bit integer holds, so it is REAL as well.
TEST(AnalyticsNames, InfersColumnTypes) {
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"1", " 2 ", "-3", ""}, "INTEGER"},
      {{"1", "2.5"}, "REAL"},
      {{"1,234", "5"}, "REAL"},
      {{"+7"}, "INTEGER"},
      {{"-"}, "TEXT"},
      {{"9223372036854775808"}, "REAL"},
      {{"NaN", "inf"}, "REAL"},
      {{"2024-01-15"}, "TEXT"},
      {{"", " "}, "TEXT"},
      {{"1", "x"}, "TEXT"},
      {{".5", "5."}, "REAL"},
  };
  // The failure message prints the first cell, so a case needs at least one.
  for (const auto& [cells, type] : cases)
    EXPECT_EQ(infer_column_type(cells), type) << cells.front();
}

// An empty optional means that the query may run. The guard looks at the text and does not parse
// it: a semicolon inside quotes counts as a second statement, while one at the very end is
// accepted. A forbidden word is found with the space after it, even inside a longer name, so
// "last_update FROM" is refused while "last_update, x" and "replace(a" pass. With both 'delete '
// and 'drop ' present the message names DROP, so the position in the query does not decide which
// is reported.
TEST(AnalyticsGuard, RefusesWhatIsNotOneReadOnlyStatement) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  select 1  ", std::nullopt},
      {"SELECT 1;", std::nullopt},
      {"PRAGMA table_info(t)", std::nullopt},
      {"SELECT created_at FROM t", std::nullopt},
      {"SELECT last_update, x FROM t", std::nullopt},
      {"SELECT replace(a, 'x', 'y') FROM t", std::nullopt},
      {" \t ", "Query cannot be empty"},
      {"SELECT 1; SELECT 2", "Multi-statement SQL queries are not permitted for security"},
      {"SELECT ';' FROM t", "Multi-statement SQL queries are not permitted for security"},
      {"-- c\nSELECT 1", "Only read-only queries (SELECT, WITH, EXPLAIN) are permitted"},
      {"(SELECT 1)", "Only read-only queries (SELECT, WITH, EXPLAIN) are permitted"},
      {"PRAGMA journal_mode", "Only read-only queries (SELECT, WITH, EXPLAIN) are permitted"},
      {"SELECT last_update FROM t", "Mutating command 'UPDATE ' is strictly forbidden"},
      {"SELECT 'delete ', 'drop ' FROM t", "Mutating command 'DROP ' is strictly forbidden"},
      {"SELECT replace (a, 'x', 'y') FROM t", "Mutating command 'REPLACE ' is strictly forbidden"},
  };
  for (const auto& [query, message] : cases)
    EXPECT_EQ(validate_read_only_query(query), message) << query;
}

// Each test gets its own folder and database path, so tables loaded by one are not seen by
// another.
class AnalyticsTools : public ::testing::Test {
 protected:
  // Sets db_path on every call, replacing one already in the arguments, so that the tools work on
  // the test's database. The arguments are taken by value: the caller's object stays unchanged and
  // can be used again.
  Result<json::Value> call(const std::string& tool, json::Value arguments) {
    arguments["db_path"] = m_db.string();
    return m_registry.execute(tool, std::move(arguments), ToolContext{});
  }
  // Reads the database file with a separate program, so a check made this way sees what was really
  // stored and not what a tool reported. Columns come back divided by "|" and each row ends with a
  // newline.
  std::string sql(const std::string& statement) {
    return testing_support::run_sqlite3(m_db.string(), statement).output;
  }
  // Must be declared before m_db, whose initialiser uses its path.
  testing_support::TempDir m_dir;
  fs::path m_db = m_dir.path() / "workings" / ".analytics.db";
  ToolRegistry m_registry = ToolRegistry::with_builtin_tools();
};

// One database serves the whole test: the sheet loaded first is queried and then reconciled with
// the ledger loaded after it, so the order of the steps matters.
TEST_F(AnalyticsTools, LoadsQueriesAndReconciles) {
  // The file begins with a UTF-8 byte order mark, and the headers Amount and amount become the
  // same identifier, which makes the second one amount_1.
  std::string csv = "\xEF\xBB\xBFId,Amount,amount,Code\n";
  for (int i = 1; i <= 120; ++i) {
    // The amount is quoted because it holds a comma. Row 110 puts text into a column that
    // otherwise holds 007. The column is still typed INTEGER below, so the type comes from rows
    // before that one.
    csv += "k" + std::to_string(i) + ",\"1,250.00\"," + (i == 110 ? "n/a" : "007") + ",x\n";
  }
  testing_support::write_file_text(m_dir.path() / "Sales 2024.CSV", csv);
  auto loaded =
      call("accounting_load_file", {{"file_path", (m_dir.path() / "Sales 2024.CSV").string()}});
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ((*loaded)["tableName"], "sales_2024");
  EXPECT_EQ((*loaded)["rowsLoaded"], 120);
  EXPECT_EQ(
      json::dump((*loaded)["columns"]),
      R"([{"name":"id","type":"TEXT"},{"name":"amount","type":"REAL"},{"name":"amount_1","type":"INTEGER"},{"name":"code","type":"TEXT"}])");
  // Objects are dumped with their keys in alphabetical order, so the preview does not show the
  // column order; the columns array above does. 007 was stored as the integer 7.
  EXPECT_EQ(json::dump((*loaded)["preview"][0]),
            R"({"amount":1250.0,"amount_1":7,"code":"x","id":"k1"})");
  // An INTEGER column in SQLite keeps a value that it cannot convert, so n/a is stored as text and
  // the row is not lost.
  EXPECT_EQ(sql("SELECT typeof(amount_1), amount_1 FROM sales_2024 WHERE id IN ('k1', 'k110') "
                "ORDER BY id;"),
            "integer|7\ntext|n/a\n");

  // A row is an object keyed by column name, so of two columns named a only the later value
  // remains: 1250.0 and not k1. The columns list still names both.
  auto query = call("accounting_sql_query",
                    {{"query", "SELECT id AS a, amount AS a FROM sales_2024 LIMIT 1"}});
  ASSERT_TRUE(query) << query.error().display();
  EXPECT_EQ(json::dump((*query)["columns"]), R"(["a","a"])");
  EXPECT_EQ(json::dump((*query)["rows"]), R"([{"a":1250.0}])");
  // The offset counts from zero: "SELECT " has seven characters, so nosuch starts at 7.
  EXPECT_EQ(
      call("accounting_sql_query", {{"query", "SELECT nosuch FROM sales_2024"}}).error().display(),
      "storage error: no such column: nosuch in SELECT nosuch FROM sales_2024 at offset 7");
  // The tool passes no parameters, so a placeholder in the query is an error and is not read as
  // NULL.
  auto placeholder = call("accounting_sql_query", {{"query", "SELECT ?"}});
  EXPECT_EQ(placeholder.error().display(),
            "storage error: Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(call("accounting_sql_query", {{"query", "DELETE FROM sales_2024"}}).error().display(),
            "permission denied: SQL safety violation: Only read-only queries (SELECT, WITH, "
            "EXPLAIN) are permitted");

  // With a tolerance of 10 against 1250 in each row of the sheet, k1 differs by 0 and matches, k2
  // differs by 50 and k3 by 250, and zz has no partner. That leaves 120 - 3 = 117 rows of the
  // sheet unmatched.
  testing_support::write_file_text(m_dir.path() / "ledger.csv",
                                   "ref,value\nk1,1250\nk2,1200\nk3,1000\nzz,5\n");
  ASSERT_TRUE(
      call("accounting_load_file", {{"file_path", (m_dir.path() / "ledger.csv").string()}}));
  // The table is given by its file's name, "Sales 2024", and the answer shows it as the identifier
  // sales_2024.
  auto reconciled = call("accounting_reconcile_sheets", {{"table_a", "Sales 2024"},
                                                         {"table_b", "ledger"},
                                                         {"key_a", "id"},
                                                         {"key_b", "ref"},
                                                         {"value_a", "amount"},
                                                         {"value_b", "value"},
                                                         {"tolerance", 10}});
  ASSERT_TRUE(reconciled) << reconciled.error().display();
  EXPECT_EQ((*reconciled)["tableA"], "sales_2024");
  EXPECT_EQ((*reconciled)["matchedCount"], 1);
  EXPECT_EQ((*reconciled)["discrepanciesCount"], 2);
  // k3 comes before k2 although it is later in the file: its difference is the larger one.
  EXPECT_EQ((*reconciled)["discrepancies"][0]["key"], "k3");
  EXPECT_EQ((*reconciled)["unmatchedCountA"], 117);
  // The count covers all 117 unmatched rows, while the sample stops at 20.
  EXPECT_EQ((*reconciled)["unmatchedSampleA"].size(), 20u);
  EXPECT_EQ((*reconciled)["unmatchedCountB"], 1);
  EXPECT_EQ((*reconciled)["recordsCountA"], 120);

  // A column that does not exist is an error, never a double-quoted text read as a constant
  // (which matched nothing and summed to 0).
  const json::Value columns = {{"table_a", "Sales 2024"}, {"table_b", "ledger"},
                               {"key_a", "id"},           {"key_b", "ref"},
                               {"value_a", "amount"},     {"value_b", "value"}};
  // Each case overwrites one argument of a call that is otherwise valid, so the error can only
  // come from that name.
  const std::pair<json::Value, std::string> misspelt[] = {
      {{{"value_b", "amont"}}, "storage error: no such column: amont in SELECT \"ref\""},
      {{{"key_b", "nosuch_key"}}, "storage error: no such column: nosuch_key in SELECT"},
      {{{"table_b", "ledgr"}}, "storage error: no such table: ledgr"},
  };
  for (const auto& [change, error] : misspelt) {
    // A fresh copy for each case keeps one misspelling from carrying over into the next.
    json::Value arguments = columns;
    arguments.update(change);
    auto answer = call("accounting_reconcile_sheets", arguments);
    ASSERT_FALSE(answer) << change;
    // Only the start is compared, since the rest of the message can be the statement that the tool
    // built.
    EXPECT_TRUE(answer.error().display().starts_with(error)) << answer.error().display();
  }
  EXPECT_EQ(
      call("accounting_sql_query", {{"query", R"(SELECT "amont" FROM ledger)"}}).error().display(),
      R"(storage error: no such column: amont in SELECT "amont" FROM ledger at offset 7)");
  // A quoted name that exists is still that column, and single quotes still make text.
  auto quoted = call("accounting_sql_query",
                     {{"query", R"(SELECT "value", 'value' AS t FROM ledger LIMIT 1)"}});
  ASSERT_TRUE(quoted) << quoted.error().display();
  EXPECT_EQ(json::dump((*quoted)["rows"]), R"([{"t":"value","value":1250}])");
}

// The four files fail at different stages: the table's creation, the file's extension, the text's
// encoding and the opening of the archive.
TEST_F(AnalyticsTools, RefusesBadInputAndKeepsTheDatabaseAsItWas) {
  testing_support::write_file_text(m_dir.path() / "dup.csv", "a,a,a_1\n1,2,3\n");
  testing_support::write_file_text(m_dir.path() / "notes.txt", "x");
  // The byte E9 is é in Latin-1, but followed by a newline it is not valid UTF-8.
  testing_support::write_file_text(m_dir.path() / "latin.csv", "name\ncaf\xe9\n");
  testing_support::write_file_text(m_dir.path() / "fake.xlsx", "not a workbook");
  const std::pair<std::string, std::string> cases[] = {
      {"dup.csv", "storage error: duplicate column name: a_1"},
      {"notes.txt",
       "validation error: Unsupported file format 'txt'. Expected .xlsx, .xls, .csv, .tsv"},
      {"latin.csv", "stream did not contain valid UTF-8"},
      {"fake.xlsx", "validation error: invalid xlsx archive: "},
  };
  for (const auto& [file, error] : cases) {
    auto answer = call("accounting_load_file", {{"file_path", (m_dir.path() / file).string()}});
    ASSERT_FALSE(answer) << file;
    EXPECT_TRUE(answer.error().display().starts_with(error)) << answer.error().display();
  }
  // This has to run before the workbook is loaded below: sqlite_master lists every table, and 0
  // shows that the failed loads left none behind, not even dup.csv, which got as far as the
  // engine.
  EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master;"), "0\n");
  const fs::path workbook = fs::path(ZEPT_TEST_FIXTURES) / "workbooks" / "calc_book.xlsx";
  auto missing = call("accounting_load_file", {{"file_path", workbook.string()}, {"sheet", "x"}});
  EXPECT_EQ(missing.error().display(), "not found: Worksheet 'x' not found in workbook");
  // The sheet is called Long, so its name is matched ignoring case. The table takes its name from
  // the workbook and not from the sheet.
  auto sheet = call("accounting_load_file", {{"file_path", workbook.string()}, {"sheet", "long"}});
  ASSERT_TRUE(sheet) << sheet.error().display();
  EXPECT_EQ((*sheet)["tableName"], "calc_book");
  EXPECT_EQ((*sheet)["rowsLoaded"], 2500);
}

TEST(ExcelRead, ReadsSheetsAsMarkdownSections) {
  const auto registry = ToolRegistry::with_builtin_tools();
  const std::string path = (fs::path(ZEPT_TEST_FIXTURES) / "workbooks" / "calc_book.xlsx").string();
  // A sheet given as a number is not taken as an index: it is ignored, and all three sheets are
  // returned.
  auto all = registry.execute("excel_read", {{"path", path}, {"sheet", 2}}, ToolContext{});
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ((*all)["sheet_count"], 3);
  const std::string markdown = (*all)["markdown"];
  // A pipe inside a cell is escaped with a backslash, or it would end the cell in the Markdown
  // table.
  EXPECT_NE(markdown.find("| A\\|B | 15/03/2023 |"), std::string::npos);
  EXPECT_NE(markdown.find("\n\n---\n\n### Sheet: `Empty`\n\n*(Empty worksheet)*\n\n---\n\n"),
            std::string::npos);
  // With max_rows at 0 the header row and the line under it are still written, so the text ends
  // with that line.
  auto one = registry.execute("excel_read", {{"path", path}, {"sheet", "sales"}, {"max_rows", 0}},
                              ToolContext{});
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["sheet_count"], 1);
  EXPECT_TRUE((*one)["markdown"].get<std::string>().ends_with(
      "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | \n"));
  // As a string, "2" is a sheet name. None matches, and the answer is an empty success rather than
  // an error.
  auto none = registry.execute("excel_read", {{"path", path}, {"sheet", "2"}}, ToolContext{});
  EXPECT_EQ((*none)["sheet_count"], 0);
  // The path is refused for its ".." part, although a/../b.xlsx would not leave the starting
  // folder.
  EXPECT_EQ(
      registry.execute("excel_read", {{"path", "a/../b.xlsx"}}, ToolContext{}).error().display(),
      "permission denied: path traversal rejected");
}

TEST(ExcelRead, ResolvesTheHomeFolderAndRefusesWhatIsNoWorkbook) {
  testing_support::TempHome home;
  const auto registry = ToolRegistry::with_builtin_tools();
  fs::create_directories(home.path() / "books");
  fs::copy_file(fs::path(ZEPT_TEST_FIXTURES) / "workbooks" / "calc_book.xlsx",
                home.path() / "books" / "calc.xlsx");
  // max_rows counts data rows only: the header comes on top of the one row asked for.
  auto home_book = registry.execute(
      "excel_read", {{"path", "~/books/calc.xlsx"}, {"sheet", "LONG"}, {"max_rows", 1}},
      ToolContext{});
  ASSERT_TRUE(home_book) << home_book.error().display();
  EXPECT_EQ((*home_book)["markdown"],
            "### Sheet: `Long`\n\n| n | double | \n| --- | --- | \n| 1 | 2 | \n");
  // The answer carries the expanded path and not the "~" form that was passed.
  EXPECT_EQ((*home_book)["path"], (home.path() / "books" / "calc.xlsx").string());

  testing_support::write_file_text(home.path() / "text.xlsx", "not a workbook");
  auto text = registry.execute("excel_read", {{"path", "~/text.xlsx"}}, ToolContext{});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().display().starts_with("validation error: invalid xlsx archive: "))
      << text.error().display();
}

// The hostile workbooks give the reader's error or warning through the tools, not a failure of
// memory: the bombs inflate to their bound, the merge of the whole sheet keeps a bounded part.
// The bzip2 bomb's shared strings are cut, so its cells show their raw indexes.
TEST_F(AnalyticsTools, HostileWorkbooksStayBounded) {
  const fs::path workbooks = fs::path(ZEPT_TEST_FIXTURES) / "workbooks";
  // Goes to the registry directly because excel_read uses no database, and call() would add a
  // db_path.
  auto bzip2 = m_registry.execute(
      "excel_read", {{"path", (workbooks / "bzip2_bomb.xlsx").string()}, {"sheet", "Sales"}},
      ToolContext{});
  ASSERT_TRUE(bzip2) << bzip2.error().display();
  EXPECT_NE((*bzip2)["markdown"].get<std::string>().find("| 0 | 1 | 2 |"), std::string::npos)
      << (*bzip2)["markdown"];
  auto deflate =
      call("accounting_load_file", {{"file_path", (workbooks / "deflate_bomb.xlsx").string()}});
  ASSERT_FALSE(deflate);
  // The load ends at the missing header row, so the error speaks of headers and not of the
  // archive.
  EXPECT_EQ(deflate.error().display(), "validation error: Table contains no column headers");

  // A1:XFD1048576 is the whole grid of a worksheet, 16384 columns by 1048576 rows, merged around a
  // single cell that holds x.
  testing_support::make_zip(m_dir.path() / "merged.xlsx",
                            json::Value::parse(R"([{"name": "xl/worksheets/sheet1.xml",
      "text": "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData><mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells></worksheet>"}])"));
  // Its 16384 columns are more than a table may have: the engine's error, and no table.
  auto merged =
      call("accounting_load_file", {{"file_path", (m_dir.path() / "merged.xlsx").string()}});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().display(), "storage error: too many columns on merged");
  // Covers both loads above, since they share this test's database.
  EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master;"), "0\n");
}

}  // namespace
}  // namespace zept::tools::accounting
