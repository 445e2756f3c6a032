/*
 * Checks how a database file is created, brought up to date and guarded, by opening it through the
 * storage layer and then looking at it from outside with the sqlite3 shell. The first tests cover
 * a new file: its schema, seeded prices and connection settings, and paths that cannot be opened.
 * The next ones build files in older layouts, open them so that the migrations run, and compare
 * the outcome with a new file. The last ones work on an open handle and test transactions,
 * parameter binding, error texts and use from several threads. Where file bytes are compared, the
 * handle must be closed first.
 */
#include "storage/db/database.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ranges>
#include <thread>

#include "base/time.hpp"
#include "support/file_text.hpp"
#include "support/schema_fixtures.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::storage::db {
namespace {

using testing_support::normalized_schema;
using testing_support::run_sqlite3;
using testing_support::TempDir;

// The whole schema of a current file, as `.schema` prints it (white space collapsed). Columns
// added by a later version stand after ", " at the end of their table, where SQLite puts them.
constexpr std::string_view k_current_schema =
    "CREATE TABLE _schema_migrations (version INTEGER PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
    "applied_at TEXT NOT NULL);\n"
    "CREATE TABLE agents (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT, "
    "version TEXT NOT NULL, icon TEXT, role TEXT, system_instructions TEXT NOT NULL DEFAULT '', "
    "skills_json TEXT NOT NULL DEFAULT '[]', tools_json TEXT NOT NULL DEFAULT '[]', "
    "knowledge_sources_json TEXT NOT NULL DEFAULT '[]', model_preferences_json TEXT NOT NULL "
    "DEFAULT '[]', permissions_json TEXT NOT NULL DEFAULT '[]', output_formats_json TEXT NOT NULL "
    "DEFAULT '[]', package_path TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE TABLE skills (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT, "
    "version TEXT NOT NULL, instructions TEXT NOT NULL DEFAULT '', package_path TEXT, created_at "
    "TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE TABLE agent_skills (agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE, "
    "skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE, PRIMARY KEY (agent_id, "
    "skill_id));\n"
    "CREATE TABLE tools (name TEXT PRIMARY KEY NOT NULL, description TEXT NOT NULL, "
    "input_schema_json TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'native', enabled INTEGER NOT "
    "NULL DEFAULT 1);\n"
    "CREATE TABLE model_providers (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, kind TEXT "
    "NOT NULL, base_url TEXT, enabled INTEGER NOT NULL DEFAULT 1);\n"
    "CREATE TABLE model_profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description "
    "TEXT, provider_id TEXT NOT NULL REFERENCES model_providers(id), model_id TEXT NOT NULL, "
    "temperature REAL, max_tokens INTEGER);\n"
    "CREATE TABLE conversations (id TEXT PRIMARY KEY NOT NULL, agent_id TEXT, title TEXT, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, project_id TEXT REFERENCES "
    "projects(id) ON DELETE SET NULL);\n"
    "CREATE TABLE messages (id TEXT PRIMARY KEY NOT NULL, conversation_id TEXT NOT NULL "
    "REFERENCES conversations(id) ON DELETE CASCADE, role TEXT NOT NULL, content TEXT NOT NULL, "
    "tool_call_id TEXT, metadata_json TEXT, created_at TEXT NOT NULL);\n"
    "CREATE TABLE runs (id TEXT PRIMARY KEY NOT NULL, agent_id TEXT NOT NULL, conversation_id "
    "TEXT, status TEXT NOT NULL, input TEXT NOT NULL, output TEXT, error TEXT, model_profile_id "
    "TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, project_id TEXT REFERENCES "
    "projects(id) ON DELETE SET NULL, owner_pid INTEGER DEFAULT NULL, owner_started TEXT DEFAULT "
    "NULL);\n"
    "CREATE TABLE run_events (id TEXT PRIMARY KEY NOT NULL, run_id TEXT NOT NULL REFERENCES "
    "runs(id) ON DELETE CASCADE, sequence INTEGER NOT NULL, event_type TEXT NOT NULL, "
    "payload_json TEXT NOT NULL, created_at TEXT NOT NULL);\n"
    "CREATE TABLE permissions (tool_name TEXT PRIMARY KEY NOT NULL, level TEXT NOT NULL, decision "
    "TEXT NOT NULL);\n"
    "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value_json TEXT NOT NULL);\n"
    "CREATE TABLE semantic_memory (key TEXT PRIMARY KEY NOT NULL, value_json TEXT NOT NULL, "
    "embedding_json TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE TABLE user_feedback (id TEXT PRIMARY KEY NOT NULL, rating INTEGER, category TEXT NOT "
    "NULL, message TEXT NOT NULL, contact TEXT, created_at TEXT NOT NULL);\n"
    "CREATE INDEX idx_messages_conversation ON messages(conversation_id);\n"
    "CREATE INDEX idx_run_events_run ON run_events(run_id, sequence);\n"
    "CREATE INDEX idx_runs_agent ON runs(agent_id);\n"
    "CREATE INDEX idx_user_feedback_created ON user_feedback(created_at);\n"
    "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT, "
    "agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL, model_profile_id TEXT, template_id "
    "TEXT, directory_path TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "harness_scope TEXT NOT NULL DEFAULT 'project_only', allow_internet INTEGER NOT NULL DEFAULT "
    "0, allow_os_filesystem INTEGER NOT NULL DEFAULT 0, allow_mcp INTEGER NOT NULL DEFAULT 0, "
    "allow_shell INTEGER NOT NULL DEFAULT 0, token_budget_warning_threshold INTEGER DEFAULT NULL, "
    "cost_budget_usd_threshold REAL DEFAULT NULL);\n"
    "CREATE INDEX idx_projects_agent ON projects(agent_id);\n"
    "CREATE INDEX idx_conversations_project ON conversations(project_id);\n"
    "CREATE TABLE document_cache (file_hash TEXT PRIMARY KEY, file_path TEXT NOT NULL, "
    "content_json TEXT NOT NULL, created_at TEXT NOT NULL);\n"
    "CREATE TABLE response_cache (prompt_hash TEXT PRIMARY KEY, model_id TEXT NOT NULL, "
    "response_json TEXT NOT NULL, created_at TEXT NOT NULL);\n"
    "CREATE INDEX idx_doc_cache_path ON document_cache(file_path);\n"
    "CREATE INDEX idx_resp_cache_model ON response_cache(model_id);\n"
    "CREATE TABLE IF NOT EXISTS \"project_files\" (id TEXT PRIMARY KEY NOT NULL, project_id TEXT "
    "NOT NULL REFERENCES projects(id) ON DELETE CASCADE, zone TEXT NOT NULL, relative_path TEXT "
    "NOT NULL, size_bytes INTEGER NOT NULL DEFAULT 0, mime_type TEXT, checksum TEXT, created_at "
    "TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE INDEX idx_project_files_project_zone ON project_files(project_id, zone);\n"
    "CREATE INDEX idx_runs_project_id ON runs(project_id);\n"
    "CREATE TABLE model_pricing (model_id TEXT PRIMARY KEY NOT NULL, provider_id TEXT NOT NULL, "
    "input_price_per_m REAL NOT NULL DEFAULT 0.0, output_price_per_m REAL NOT NULL DEFAULT 0.0, "
    "cached_input_price_per_m REAL DEFAULT 0.0, updated_at TEXT NOT NULL);\n"
    "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, transport TEXT NOT "
    "NULL CHECK (transport IN ('stdio', 'sse')), command TEXT, args TEXT, url TEXT, headers TEXT, "
    "enabled INTEGER NOT NULL DEFAULT 1, auto_start INTEGER NOT NULL DEFAULT 1, created_at TEXT "
    "NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE INDEX idx_mcp_servers_enabled ON mcp_servers(enabled);\n"
    "CREATE TABLE semantic_memory_changes (id INTEGER PRIMARY KEY NOT NULL CHECK (id = 1), stamp "
    "INTEGER NOT NULL);\n"
    "CREATE TRIGGER semantic_memory_inserted AFTER INSERT ON semantic_memory BEGIN UPDATE "
    "semantic_memory_changes SET stamp = random() WHERE id = 1;\nEND;\n"
    "CREATE TRIGGER semantic_memory_updated AFTER UPDATE ON semantic_memory BEGIN UPDATE "
    "semantic_memory_changes SET stamp = random() WHERE id = 1;\nEND;\n"
    "CREATE TRIGGER semantic_memory_deleted AFTER DELETE ON semantic_memory BEGIN UPDATE "
    "semantic_memory_changes SET stamp = random() WHERE id = 1;\nEND;\n"
    "CREATE INDEX idx_messages_conversation_created ON messages(conversation_id, created_at);\n";

// In the shell's output form, with | between columns and one row a line. A new migration needs a
// line here, its tables or columns in the schema text above, and a higher count in the test that
// adds up the recorded times.
constexpr std::string_view k_migration_rows =
    "1|initial\n2|projects\n3|project_harness_scope\n4|caches\n5|project_allow_shell\n"
    "6|project_files_workings_zone\n7|project_tokens_and_model_pricing\n8|mcp_servers\n"
    "9|semantic_memory_change_stamp\n10|run_owner\n11|messages_conversation_order\n";

// Runs the SQL in the shell, so it sees what has been committed to the file and not what an open
// handle still holds back. A failure is recorded with the shell's message, but the test goes on
// with whatever output there was.
std::string query(const std::string& file, const std::string& sql) {
  auto result = run_sqlite3(file, sql + "\n");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Every column of every table with its type, NOT NULL, default and key position, every index
// and every foreign key: the structure two files must share, whatever their SQL text.
std::string structure(const std::string& file) {
  return query(file,
               "SELECT m.name, p.cid, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk "
               "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
               "ORDER BY m.name, p.cid;"
               "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name;"
               "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete "
               "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
               "ORDER BY 1, 2;");
}

TEST(OpenDatabase, CreatesFolderAndTheWholeSchemaInWalMode) {
  // Declared before the database handle because locals are destroyed in reverse order: the handle
  // closes first, then the folder goes.
  TempDir dir;
  // Neither of the two folders in this path exists yet, so opening has to create the whole chain.
  const auto file = dir.file("home/.zept/zept.db");
  auto db = open_database(file);
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ((*db)->path(), file);

  EXPECT_EQ(normalized_schema(file), k_current_schema);
  // WAL mode is recorded in the file itself, which is why another connection can see it. The
  // settings that belong to one connection need the open handle and have their own test.
  EXPECT_EQ(query(file, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(query(file, "SELECT version, name FROM _schema_migrations ORDER BY version;"),
            k_migration_rows);

  // Every recorded time and every seeded price time is RFC 3339 with the "+00:00" offset.
  const auto times = query(
      file,
      "SELECT applied_at FROM _schema_migrations UNION ALL SELECT updated_at FROM model_pricing;");
  int count = 0;
  for (const auto line : std::views::split(std::string_view(times), '\n')) {
    const std::string_view text(line.begin(), line.end());
    // The output ends with a line break, so splitting yields one empty piece at the end that is no
    // row.
    if (text.empty())
      continue;
    ++count;
    EXPECT_TRUE(time::parse_rfc3339(text)) << text;
    EXPECT_TRUE(text.ends_with("+00:00")) << text;
    // A date such as 2024-03-05 fills positions 0 to 9, so position 10 is the separator. It must
    // be T, not the space that SQLite's own date functions write.
    EXPECT_EQ(text[10], 'T') << text;
  }
  // One time for each of the eleven migrations and one for each of the eleven prices. Without the
  // count, an empty result would pass the loop unnoticed.
  EXPECT_EQ(count, 11 + 11);
}

TEST(OpenDatabase, SeedsTheElevenPricesInTheirOrder) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_TRUE(open_database(file));
  // The key is text, so the table has a separate rowid, and sorting by it shows the order of
  // insertion. Sorted by key, the claude models would come first.
  EXPECT_EQ(query(file,
                  "SELECT model_id, provider_id, input_price_per_m, output_price_per_m, "
                  "cached_input_price_per_m FROM model_pricing ORDER BY rowid;"),
            "gpt-4o-mini|openai|0.15|0.6|0.075\n"
            "gpt-4o|openai|2.5|10.0|1.25\n"
            "o1-mini|openai|1.1|4.4|0.55\n"
            "o3-mini|openai|1.1|4.4|0.55\n"
            "o1|openai|15.0|60.0|7.5\n"
            "claude-3-5-sonnet-20241022|anthropic|3.0|15.0|0.3\n"
            "claude-3-5-haiku-20241022|anthropic|0.8|4.0|0.08\n"
            "claude-3-opus-20240229|anthropic|15.0|75.0|1.5\n"
            "gemini-1.5-flash|google|0.075|0.3|0.01875\n"
            "gemini-1.5-pro|google|1.25|5.0|0.3125\n"
            "gemini-2.0-flash|google|0.1|0.4|0.025\n");
}

TEST(OpenDatabase, ConfiguresTheConnection) {
  TempDir dir;
  auto db = open_database(dir.file("zept.db"));
  ASSERT_TRUE(db);
  // These settings live in the connection and not in the file, so they must be read through the
  // open handle. A value that cannot be read becomes -1, which matches none of the expected
  // numbers.
  auto pragma = [&](const char* sql) {
    return (*db)->with([&](sqlite::Connection& c) -> std::int64_t {
      auto statement = c.prepare(sql);
      EXPECT_TRUE(statement && statement->step().value_or(false));
      return statement->row().integer(0).value_or(-1);
    });
  };
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(pragma("PRAGMA synchronous"), 1);  // NORMAL
  // In milliseconds, so a statement waits up to five seconds for another connection's lock before
  // it fails as busy.
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), 5000);
}

TEST(OpenDatabase, OpeningAgainChangesNothing) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_TRUE(open_database(file));
  const auto schema = normalized_schema(file);
  // Whole rows are taken, times included, so a second opening that applied a migration again or
  // renewed a price would show as a difference.
  const auto rows = query(file,
                          "SELECT * FROM _schema_migrations ORDER BY version;"
                          "SELECT * FROM model_pricing ORDER BY rowid;"
                          "SELECT * FROM tools ORDER BY rowid;");
  auto again = open_database(file);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(normalized_schema(file), schema);
  EXPECT_EQ(query(file,
                  "SELECT * FROM _schema_migrations ORDER BY version;"
                  "SELECT * FROM model_pricing ORDER BY rowid;"
                  "SELECT * FROM tools ORDER BY rowid;"),
            rows);

  // Every start opens the file; one that finds the defaults current writes nothing at all, so
  // that no start ends with a flush of the disk.
  again->reset();
  // The handle was closed just before. Closing the last connection moves the write-ahead log into
  // the main file, so these bytes are the complete content.
  const auto bytes = testing_support::read_file_text(file);
  // The result is a temporary that is destroyed at the end of this statement. Anything this
  // opening wrote would therefore be in the main file by the time it is read again.
  ASSERT_TRUE(open_database(file));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary files on a mismatch.
  EXPECT_TRUE(testing_support::read_file_text(file) == bytes);
}

TEST(OpenDatabase, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  std::ofstream(dir.file("plain-file")) << "x";
  // plain-file is a regular file, so it cannot serve as a folder. The failure comes from the file
  // system, and its kind is Plain, not Storage.
  auto db = open_database(dir.file("plain-file/zept.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), ErrorKind::Plain);
}

TEST(OpenDatabase, ReadsAFileNameStartingWithFileAsAPathNotAnAddress) {
  TempDir dir;
  // With URI names this would open an in-memory database and leave nothing on disk.
  const auto file = dir.file("file:zept.db?mode=memory");
  ASSERT_TRUE(open_database(file));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(OpenDatabase, RefusesAFileThatIsNoDatabase) {
  TempDir dir;
  // The text fills 4096 bytes without SQLite's header. An empty file would not do here, since
  // SQLite takes one as a new database. The file name itself opens without trouble; the refusal
  // comes once the content is read.
  std::ofstream(dir.file("zept.db")) << std::string(4096, 'x');
  auto db = open_database(dir.file("zept.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), ErrorKind::Storage);
}

// --- Files written by older versions -------------------------------------------------------

using testing_support::k_version1_tables;

// The layout at version 2, to be run after the version 1 script because it refers to agents and
// alters conversations. The CHECK allows 'temp' but not 'workings', so a migration cannot simply
// update the zone in place. There is one file row per zone, and the times t1 to t6 are arbitrary
// marks that show whether each column is copied unchanged.
constexpr std::string_view k_version2_tables = R"sql(
CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT,
  agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL, model_profile_id TEXT,
  template_id TEXT, directory_path TEXT NOT NULL, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE project_files (id TEXT PRIMARY KEY NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  zone TEXT NOT NULL CHECK (zone IN ('input', 'temp', 'output')), relative_path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0, mime_type TEXT, checksum TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
ALTER TABLE conversations ADD COLUMN project_id TEXT REFERENCES projects(id) ON DELETE SET NULL;
CREATE INDEX idx_projects_agent ON projects(agent_id);
CREATE INDEX idx_project_files_project_zone ON project_files(project_id, zone);
CREATE INDEX idx_conversations_project ON conversations(project_id);
INSERT INTO projects VALUES ('p1', 'Project', NULL, 'old-agent', NULL, NULL, '/work/p1',
  '2023-01-02T03:04:05+00:00', '2023-01-02T03:04:05+00:00');
INSERT INTO project_files VALUES
  ('f1', 'p1', 'temp', 'notes.md', 12, 'text/markdown', 'abc', 't1', 't2'),
  ('f2', 'p1', 'input', 'data.csv', 34, NULL, NULL, 't3', 't4'),
  ('f3', 'p1', 'output', 'report.pdf', 56, 'application/pdf', 'def', 't5', 't6');
)sql";

struct OlderFile {
  const char* name;
  std::string script;
  // True when the migrated file must have exactly the structure of a new one (column order
  // included); false when a column stood in the old file before the ones a version adds.
  bool same_structure;
};

// GoogleTest uses this to print the parameter, so a failing case is reported by its name and not
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const OlderFile& file) {
  return out << file.name;
}

class OlderFiles : public testing::TestWithParam<OlderFile> {};

TEST_P(OlderFiles, MigrateToTheCurrentSchemaAndStayThere) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  const auto fresh = dir.file("fresh.db");
  auto made = run_sqlite3(file, GetParam().script);
  ASSERT_EQ(made.status, 0) << made.output;
  // A new file made by the same code serves as the model, so this comparison needs no second copy
  // of the schema.
  ASSERT_TRUE(open_database(fresh));

  auto db = open_database(file);
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(query(file, "SELECT version, name FROM _schema_migrations ORDER BY version;"),
            k_migration_rows);
  if (GetParam().same_structure) {
    EXPECT_EQ(structure(file), structure(fresh));
  } else {
    // Only the names of the projects columns are compared, sorted by name, since their position
    // legitimately differs in these cases.
    EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('projects') ORDER BY name;"),
              query(fresh, "SELECT name FROM pragma_table_info('projects') ORDER BY name;"));
  }
  EXPECT_EQ(query(file, "SELECT count(*) FROM model_pricing;"), "11\n");
  EXPECT_EQ(query(file, "SELECT count(*) FROM tools;"), "15\n");
  // Prints one row for each broken reference, so empty output means that rebuilding tables left no
  // row pointing at nothing.
  EXPECT_EQ(query(file, "PRAGMA foreign_key_check;"), "");
  EXPECT_EQ(query(file, "PRAGMA integrity_check;"), "ok\n");

  // The built-in agents are rewritten at every opening, which renews their update time and
  // nothing else; the rest of the file stays as it was.
  const auto dump_without_agent_times = [&] {
    // The UPDATE really changes the file, and it runs before both dumps, so the agents' update
    // times are blank on each side. The line break matters: the shell recognises a dot command
    // only at the start of a line.
    return query(file, "UPDATE agents SET updated_at = '';\n.dump");
  };
  const auto before = dump_without_agent_times();
  // Closes the first handle, so the next opening starts from the file alone, as a restarted
  // program would.
  db->reset();
  ASSERT_TRUE(open_database(file));
  EXPECT_EQ(dump_without_agent_times(), before);
}

// The third case has the conversation column of version 2 but no projects table, so neither can be
// inferred from the other. In the fourth, allow_shell already stands in projects before
// harness_scope is added, which puts it ahead of where a new file has it. The last holds nothing
// but a projects table that already has harness_scope, so the tables of the first version must be
// created around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlderFiles,
    testing::Values(
        OlderFile{"BaselineOnly", std::string(k_version1_tables), true},
        OlderFile{"BaselineWithProjects",
                  std::string(k_version1_tables) + std::string(k_version2_tables), true},
        OlderFile{"ConversationProjectColumnWithoutProjectsTable",
                  std::string(k_version1_tables) +
                      "ALTER TABLE conversations ADD COLUMN project_id TEXT "
                      "REFERENCES projects(id) ON DELETE SET NULL;",
                  true},
        OlderFile{"LaterColumnsAlreadyPresent",
                  std::string(k_version1_tables) + std::string(k_version2_tables) +
                      "ALTER TABLE projects ADD COLUMN allow_shell INTEGER NOT NULL DEFAULT 0;"
                      "ALTER TABLE runs ADD COLUMN project_id TEXT REFERENCES projects(id) "
                      "ON DELETE SET NULL;",
                  false},
        OlderFile{"ProjectsWithoutAgents",
                  "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
                  "description TEXT, agent_id TEXT, model_profile_id TEXT, template_id TEXT, "
                  "directory_path TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
                  "NULL, harness_scope TEXT NOT NULL DEFAULT 'project_only');",
                  false}));

TEST(OlderFiles, BaselineRecordsOnlyTheFirstTwoVersions) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_EQ(
      run_sqlite3(file, std::string(k_version1_tables) + std::string(k_version2_tables)).status, 0);
  ASSERT_TRUE(open_database(file));
  // The baseline shares one time for both of its rows; every later version has its own row.
  EXPECT_EQ(
      query(file, "SELECT count(DISTINCT applied_at) FROM _schema_migrations WHERE version <= 2;"),
      "1\n");
  // The stored agent survives untouched.
  EXPECT_EQ(query(file, "SELECT id, created_at FROM agents WHERE id = 'old-agent';"),
            "old-agent|2023-01-02 03:04:05\n");
}

TEST(OlderFiles, TempZoneBecomesWorkingsAndEverythingElseStays) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_EQ(
      run_sqlite3(file, std::string(k_version1_tables) + std::string(k_version2_tables)).status, 0);
  ASSERT_TRUE(open_database(file));
  // f1 moves from temp to workings while its other columns stay, and f2 and f3 are untouched. The
  // shell prints NULL as nothing, hence the three bars in a row after 34.
  EXPECT_EQ(query(file, "SELECT * FROM project_files ORDER BY id;"),
            "f1|p1|workings|notes.md|12|text/markdown|abc|t1|t2\n"
            "f2|p1|input|data.csv|34|||t3|t4\n"
            "f3|p1|output|report.pdf|56|application/pdf|def|t5|t6\n");
  // The old CHECK is gone: any zone text can be stored now.
  EXPECT_EQ(query(file,
                  "INSERT INTO project_files (id, project_id, zone, relative_path, created_at, "
                  "updated_at) VALUES ('f4', 'p1', 'workings', 'x', 'a', 'b');"
                  "SELECT zone FROM project_files WHERE id = 'f4';"),
            "workings\n");
  // The existing project gets the defaults of the added columns: the narrow scope, and no shell
  // access.
  EXPECT_EQ(query(file, "SELECT harness_scope, allow_shell FROM projects;"), "project_only|0\n");
}

TEST(OlderFiles, RecordedVersionWithoutItsColumnIsRepaired) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  ASSERT_TRUE(open_database(file));
  // Rebuild `projects` without allow_shell while version 5 stays recorded.
  ASSERT_EQ(run_sqlite3(file, "ALTER TABLE projects DROP COLUMN allow_shell;").status, 0);
  // Makes sure the column is really gone. If dropping it had no effect, the check after reopening
  // would prove nothing.
  ASSERT_EQ(query(file,
                  "SELECT count(*) FROM pragma_table_info('projects') WHERE name = "
                  "'allow_shell';"),
            "0\n");
  // The recorded version alone does not decide what is done: version 5 is still listed, yet
  // opening must notice the missing column and add it again.
  ASSERT_TRUE(open_database(file));
  // Type, NOT NULL flag and default, the same as in a new file, so the repaired column is not a
  // looser copy.
  EXPECT_EQ(query(file,
                  "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('projects') "
                  "WHERE name = 'allow_shell';"),
            "INTEGER|1|0\n");
}

TEST(OlderFiles, FailedVersionLeavesNoTraceAndLaterVersionsAreNotTried) {
  TempDir dir;
  const auto file = dir.file("zept.db");
  // A table holding the name of an index of version 4 makes that version fail.
  ASSERT_EQ(run_sqlite3(file, std::string(k_version1_tables) + std::string(k_version2_tables) +
                                  "CREATE TABLE idx_doc_cache_path (x);")
                .status,
            0);
  auto db = open_database(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), ErrorKind::Storage);
  // Versions 1 to 3 stay recorded although the opening failed, so progress is kept version by
  // version, and a later opening need not repeat them.
  EXPECT_EQ(query(file, "SELECT version FROM _schema_migrations ORDER BY version;"), "1\n2\n3\n");
  // document_cache belongs to version 4, whose index name is taken. Its absence shows that the
  // tables of the failed version were undone together with its record.
  EXPECT_EQ(query(file, "SELECT name FROM sqlite_master WHERE name = 'document_cache';"), "");
  // model_pricing comes with version 7, so its absence shows that the run stopped at the failure
  // and did not skip past it.
  EXPECT_EQ(query(file, "SELECT name FROM sqlite_master WHERE name = 'model_pricing';"), "");
}

// --- Lock and transactions -------------------------------------------------------------------

TEST(DatabaseTransaction, CommitsOnSuccessAndRollsBackOnFailure) {
  TempDir dir;
  auto db = open_database(dir.file("zept.db"));
  ASSERT_TRUE(db);
  auto& database = **db;

  // The callback's result decides the outcome: success commits, an error rolls back. ZEPT_TRY
  // returns the error at once, so the second insert runs only if the first one worked.
  auto ok = database.transaction([](sqlite::Connection& c) -> Result<void> {
    ZEPT_TRY(c.run("INSERT INTO settings (key, value_json) VALUES ('a', '1')"));
    return c.run("INSERT INTO settings (key, value_json) VALUES ('b', '2')");
  });
  ASSERT_TRUE(ok) << ok.error().display();

  // The insert of 'c' succeeds on its own and only the second one clashes with the committed 'a'.
  // Without a rollback, 'c' would remain.
  auto failed = database.transaction([](sqlite::Connection& c) -> Result<void> {
    ZEPT_TRY(c.run("INSERT INTO settings (key, value_json) VALUES ('c', '3')"));
    return c.run("INSERT INTO settings (key, value_json) VALUES ('a', '4')");  // duplicate key
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Storage);

  // An exception must roll back as an error does and still reach the caller unchanged. The row 'd'
  // is inserted before the throw, so there is something to undo.
  EXPECT_THROW(database.transaction([](sqlite::Connection& c) -> Result<void> {
    (void)c.run("INSERT INTO settings (key, value_json) VALUES ('d', '5')");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);

  // Neither the failed nor the thrown transaction left a row, and the lock is free again.
  EXPECT_EQ(query(database.path(),
                  "SELECT key FROM settings WHERE key <> 'profiles_seeded' ORDER BY key;"),
            "a\nb\n");
  EXPECT_FALSE(database.with([](sqlite::Connection& c) { return c.in_transaction(); }));
}

TEST(DatabaseConnection, BindsAnEmptyViewAsEmptyTextNotNull) {
  TempDir dir;
  auto db = open_database(dir.file("zept.db"));
  ASSERT_TRUE(db);
  // A default string_view has a null data pointer, and SQLite binds a null text pointer as NULL.
  // The key column is NOT NULL, so a binding that passed the pointer on as it is would make this
  // insert fail.
  auto written = (*db)->with([](sqlite::Connection& c) {
    return c.run("INSERT INTO settings (key, value_json) VALUES (?1, '1')", std::string_view());
  });
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(query((*db)->path(), "SELECT count(*) FROM settings WHERE key = '';"), "1\n");
}

// A statement that does not compile names itself and the byte the engine stopped at, when the
// engine knows it.
TEST(DatabaseConnection, ACompileErrorNamesTheStatementAndTheOffset) {
  TempDir dir;
  auto db = open_database(dir.file("zept.db"));
  ASSERT_TRUE(db);
  // Offsets count bytes from 0: SELECT and its space take 0 to 6, so nosuch stands at 7. In the
  // third statement the accented letter takes two bytes, which puts nosuch at 13 where counting
  // characters would give 12. The quoted letter is no error itself, since SQLite falls back to
  // reading an unknown name in double quotes as a string.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT nosuch FROM settings",
       "storage error: no such column: nosuch in SELECT nosuch FROM settings at offset 7"},
      {"SELEC 1", "storage error: near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT \"\u00e9\", nosuch FROM settings",
       "storage error: no such column: nosuch in SELECT \"\u00e9\", nosuch FROM settings at "
       "offset 13"},
      // Where the engine knows no offset, its message stands alone.
      {"SELECT * FROM", "storage error: incomplete input"},
      {"SELECT * FROM nope", "storage error: no such table: nope"},
  };
  for (const auto& [statement, expected] : cases) {
    // The statement is only prepared and never stepped, so the errors come from compiling it.
    auto prepared = (*db)->with([&](sqlite::Connection& c) -> Result<void> {
      ZEPT_TRY(c.prepare(statement));
      return {};
    });
    ASSERT_FALSE(prepared) << statement;
    EXPECT_EQ(prepared.error().display(), expected);
  }
}

TEST(DatabaseLock, SerialisesCallersFromManyThreads) {
  TempDir dir;
  auto db = open_database(dir.file("zept.db"));
  ASSERT_TRUE(db);
  auto& database = **db;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads may still be
    // reading it. The database can be captured by reference since the threads are joined before it
    // goes away.
    threads.emplace_back([&database, t] {
      for (int i = 0; i < 50; ++i) {
        // The threads share one connection, and SQLite refuses a BEGIN inside an open transaction.
        // Each transaction must therefore hold the lock from its start to its commit, or some of
        // these calls would fail.
        auto done = database.transaction([&](sqlite::Connection& c) {
          // Keys such as 2:17 are unique across threads, so no insert can clash and the final
          // count must be exactly 4 times 50.
          return c.run("INSERT INTO settings (key, value_json) VALUES (?1, '0')",
                       std::to_string(t) + ":" + std::to_string(i));
        });
        EXPECT_TRUE(done) << done.error().display();
      }
    });
  }
  // The count is valid only after the last thread has finished. A thread still joinable when
  // destroyed would also end the program.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(query(database.path(), "SELECT count(*) FROM settings WHERE key <> 'profiles_seeded';"),
            "200\n");
}

TEST(ParseTimestamp, ReadsOffsetLessTextAsUtcAndGarbageAsNow) {
  EXPECT_EQ(time::format_db(parse_timestamp("2024-03-05 10:00:00")), "2024-03-05T10:00:00+00:00");
  // An offset in the text is honoured and converted: 10:00 at +02:00 is 08:00 in UTC.
  EXPECT_EQ(time::format_db(parse_timestamp("2024-03-05T10:00:00+02:00")),
            "2024-03-05T08:00:00+00:00");
  // The fallback is the time of the call, which no fixed value can match, so the result is
  // bracketed by a reading of the clock on either side.
  const auto before = time::now();
  const auto read = parse_timestamp("not a time");
  EXPECT_GE(read, before);
  EXPECT_LE(read, time::now());
}

}  // namespace
}  // namespace zept::storage::db
