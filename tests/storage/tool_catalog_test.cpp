/*
 * Opens a database in a temporary folder and compares its tools table with rows written out by
 * hand, so a changed name, text, schema or order fails a comparison. One test reads a new file,
 * one edits and deletes rows before opening the file again, and one makes a row unreadable before
 * the second opening. Rows are read and changed through the sqlite3 command line, so the checks do
 * not lean on the storage code they check. The first opening has to come before any SQL, because
 * it creates the table.
 */
#include "storage/db/tool_catalog.hpp"

#include <gtest/gtest.h>

#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::storage::db {
namespace {

using testing_support::run_sqlite3;
using testing_support::TempDir;

// Holds only the columns that differ from tool to tool; source and enabled are the same in every
// new row, so the first test appends them as fixed text. The members are in the order of the
// initialisers below and of the columns that test selects, so all three have to change together.
struct StoredTool {
  const char* name;
  const char* description;
  // Compared as text and not as JSON: a schema with the same meaning but other spacing or key
  // order counts as different.
  const char* input_schema_json;
};

// The stored rows exactly: compact schema text, keys of every object in byte order.
constexpr StoredTool
    k_catalog[] =
        {
            {"filesystem_read", "Read a local file (bounded size)",
             R"json({"properties":{"max_bytes":{"default":65536,"description":"Max bytes to read","type":"integer"},"path":{"description":"Absolute or relative file path","type":"string"}},"required":["path"],"type":"object"})json"},
            {"pdf_read", "Extract structured readable text from a PDF document or invoice.",
             R"json({"properties":{"max_chars":{"default":32768,"description":"Max characters to return","type":"integer"},"page":{"description":"Optional 1-indexed page number to extract. If omitted, extracts all pages.","type":"integer"},"path":{"description":"Absolute or relative file path to the PDF","type":"string"}},"required":["path"],"type":"object"})json"},
            {"filesystem_glob",
             "Find file paths matching glob patterns (e.g. '*.png, *.jpg, *.svg', '*.md, *.json', "
             "'*keyword*') under a directory.",
             R"json({"properties":{"directory":{"description":"Base directory to search in. Defaults to current directory.","type":"string"},"max_results":{"description":"Maximum number of results (default 50, max 100)","type":"integer"},"pattern":{"description":"Glob pattern(s) to match files (e.g. '*.png, *.jpg', '*.md, *.json', '*kOrbit*')","type":"string"}},"required":["pattern"],"type":"object"})json"},
            {"filesystem_write", "Write content to a local file (permission-gated)",
             R"json({"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"})json"},
            {"shell_execute", "Execute a shell command (disabled by default)",
             R"json({"properties":{"command":{"type":"string"},"cwd":{"type":"string"}},"required":["command"],"type":"object"})json"},
            {"web_search",
             "Search the internet for current information, live prices, news, and facts (returns "
             "relevant web pages with titles, URLs, and snippets)",
             R"json({"properties":{"max_results":{"default":5,"description":"Max results (1-10)","type":"integer"},"query":{"description":"Search query","type":"string"}},"required":["query"],"type":"object"})json"},
            {"web_fetch", "Fetch and read the text content of a web page URL",
             R"json({"properties":{"max_chars":{"default":8192,"description":"Max characters to return","type":"integer"},"url":{"description":"Webpage URL to fetch","type":"string"}},"required":["url"],"type":"object"})json"},
            {"knowledge_store",
             "Store a key fact, note, entity information, or contextual knowledge into long-term "
             "semantic memory for future retrieval.",
             R"json({"properties":{"key":{"description":"Unique key or topic identifier for this knowledge item","type":"string"},"tags":{"description":"Optional list of tags or keywords for organization","items":{"type":"string"},"type":"array"},"value":{"description":"The detailed factual information, note, or instructions to remember","type":"string"}},"required":["key","value"],"type":"object"})json"},
            {"knowledge_search",
             "Search long-term semantic memory for relevant past facts, notes, guidelines, or "
             "conversation contexts using semantic similarity.",
             R"json({"properties":{"limit":{"description":"Maximum number of memory entries to return (default: 5, max: 20)","type":"integer"},"minScore":{"description":"Minimum similarity score threshold between 0.0 and 1.0 (default: 0.25)","type":"number"},"query":{"description":"Natural language query describing what information to search for in memory","type":"string"}},"required":["query"],"type":"object"})json"},
            {"ask_user",
             "Ask the user an interactive question with selectable options when facing multiple "
             "choices, ambiguous intent, or requiring user confirmation.",
             R"json({"properties":{"context":{"description":"Optional background or explanation context","type":"string"},"is_multi_select":{"description":"Allow selecting multiple choices (default false)","type":"boolean"},"options":{"description":"2 to 4 selectable options for the user","items":{"type":"string"},"type":"array"},"question":{"description":"Clear question to ask the user","type":"string"}},"required":["question","options"],"type":"object"})json"},
            {"excel_read",
             "Read structured tabular data from an Excel workbook (.xlsx, .xlsm, .xlsb) sheet.",
             R"json({"properties":{"max_rows":{"default":200,"description":"Max rows to read","type":"integer"},"path":{"description":"File path to the spreadsheet","type":"string"},"sheet":{"description":"Optional sheet name to extract","type":"string"}},"required":["path"],"type":"object"})json"},
            {"pdf_generate", "Compile and export markdown content into a PDF deliverable document.",
             R"json({"properties":{"content":{"description":"Structured markdown content to format and render as PDF","type":"string"},"path":{"description":"Target PDF path under output/","type":"string"},"title":{"description":"Optional PDF document title","type":"string"}},"required":["path","content"],"type":"object"})json"},
            {"math_calculate",
             "Evaluate exact mathematical expressions, arithmetic, sums, percentages, and "
             "descriptive "
             "statistics.",
             R"json({"properties":{"expression":{"description":"Math expression or calculation formula","type":"string"}},"required":["expression"],"type":"object"})json"},
            {"system_time",
             "Get the current real-time UTC and local desktop timestamp, day of week, and "
             "timezone.",
             R"json({"properties":{},"required":[],"type":"object"})json"},
            {"system_info", "Get basic host system capabilities and OS platform info.",
             R"json({"properties":{},"required":[],"type":"object"})json"},
};

// Runs one script in a separate sqlite3 process and returns what it printed, one line per row with
// "|" between columns. It serves for updates too, whose output the callers ignore. The status
// check is an EXPECT because ASSERT cannot be used in a function that returns a value; after a
// failure the test goes on with the output it got.
std::string query(const std::string& file, const std::string& sql) {
  auto result = run_sqlite3(file, sql + "\n");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Builds the whole expected listing as one string and compares it in one step, so a missing,
// extra, altered or misplaced row fails the test.
TEST(BuiltinToolCatalog, NewDatabaseHoldsTheFifteenDefinitionsInOrder) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_TRUE(open_database(file));
  std::string expected;
  for (const auto& tool : k_catalog) {
    // The first line comes out as "filesystem_read|Read a local file (bounded size)|", then the
    // schema, then "|native|1" and a line feed, just as sqlite3 prints the row.
    expected += std::string(tool.name) + "|" + tool.description + "|" + tool.input_schema_json +
                "|native|1\n";
  }
  // Without ORDER BY, SQLite promises no row order; sorting by rowid makes the position in the
  // table part of what is checked.
  EXPECT_EQ(query(file,
                  "SELECT name, description, input_schema_json, source, enabled FROM tools "
                  "ORDER BY rowid;"),
            expected);
  // The listing above already excludes extra rows; this check names one prefix, so that such a row
  // is reported on its own.
  EXPECT_EQ(query(file, "SELECT count(*) FROM tools WHERE name LIKE 'accounting%';"), "0\n");
}

// Opening an existing file adds what is missing by name and leaves the rest as it stands, whether
// the change was to the text, the enabled flag, the source or the schema.
TEST(BuiltinToolCatalog, StoredRowsAreNeverOverwrittenAndMissingOnesComeBack) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_TRUE(open_database(file));
  // The literals join into one script of three statements, so each needs its own semicolon. The
  // schema '{broken' is deliberately not valid JSON: a row that is wrong as a schema still has to
  // survive the next opening.
  query(file,
        "UPDATE tools SET description = 'edited', enabled = 0 WHERE name = 'web_search';"
        "UPDATE tools SET source = 'local_mcp', input_schema_json = '{broken' "
        "WHERE name = 'filesystem_read';"
        "DELETE FROM tools WHERE name = 'web_fetch';");
  // The step under test. The result of the first opening was a temporary that ended with its
  // assertion, so this is a new opening and not a second use of a live object.
  ASSERT_TRUE(open_database(file));
  EXPECT_EQ(query(file, "SELECT description, enabled FROM tools WHERE name = 'web_search';"),
            "edited|0\n");
  // Both columns are read together, since restoring either one to its built-in value would lose a
  // stored change.
  EXPECT_EQ(
      query(file, "SELECT source, input_schema_json FROM tools WHERE name = 'filesystem_read';"),
      "local_mcp|{broken\n");
  // Index 6 is web_fetch, counting filesystem_read as 0; an entry inserted before it in the table
  // shifts this number. The line feed is the one sqlite3 prints after the row.
  EXPECT_EQ(query(file, "SELECT input_schema_json FROM tools WHERE name = 'web_fetch';"),
            std::string(k_catalog[6].input_schema_json) + "\n");
  // Fourteen rows were left after the delete and one came back. A larger count would mean that an
  // edited row had been added a second time beside the stored one.
  EXPECT_EQ(query(file, "SELECT count(*) FROM tools;"), "15\n");
}

// SQLite keeps a BLOB as it is even in a column declared as text, so the update succeeds and the
// bad value is met only when the file is opened again. The opening has to report it, in contrast
// to the broken schema above, which is still text and is accepted.
TEST(BuiltinToolCatalog, AnUnreadableToolsTableFailsTheOpening) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_TRUE(open_database(file));
  // A row whose description is a BLOB cannot be read as a tool.
  query(file, "UPDATE tools SET description = x'00ff' WHERE name = 'pdf_read';");
  // Kept in a variable, unlike the other openings, because its error is read afterwards.
  auto again = open_database(file);
  // An ASSERT, so that the test stops here if the opening succeeds and there is no error to read.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::Storage);
}

}  // namespace
}  // namespace zept::storage::db
