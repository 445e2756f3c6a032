#include "storage/db/migrations.hpp"

#include <fmt/format.h>

#include <array>

#include "base/time.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::migrations {

namespace {

constexpr std::string_view k_initial = R"sql(
CREATE TABLE IF NOT EXISTS agents (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  version TEXT NOT NULL,
  icon TEXT,
  role TEXT,
  system_instructions TEXT NOT NULL DEFAULT '',
  skills_json TEXT NOT NULL DEFAULT '[]',
  tools_json TEXT NOT NULL DEFAULT '[]',
  knowledge_sources_json TEXT NOT NULL DEFAULT '[]',
  model_preferences_json TEXT NOT NULL DEFAULT '[]',
  permissions_json TEXT NOT NULL DEFAULT '[]',
  output_formats_json TEXT NOT NULL DEFAULT '[]',
  package_path TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS skills (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  version TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  package_path TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_skills (
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  PRIMARY KEY (agent_id, skill_id)
);
CREATE TABLE IF NOT EXISTS tools (
  name TEXT PRIMARY KEY NOT NULL,
  description TEXT NOT NULL,
  input_schema_json TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'native',
  enabled INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS model_providers (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  base_url TEXT,
  enabled INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS model_profiles (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  provider_id TEXT NOT NULL REFERENCES model_providers(id),
  model_id TEXT NOT NULL,
  temperature REAL,
  max_tokens INTEGER
);
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY NOT NULL,
  agent_id TEXT,
  title TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  tool_call_id TEXT,
  metadata_json TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS runs (
  id TEXT PRIMARY KEY NOT NULL,
  agent_id TEXT NOT NULL,
  conversation_id TEXT,
  status TEXT NOT NULL,
  input TEXT NOT NULL,
  output TEXT,
  error TEXT,
  model_profile_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS run_events (
  id TEXT PRIMARY KEY NOT NULL,
  run_id TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL,
  event_type TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS permissions (
  tool_name TEXT PRIMARY KEY NOT NULL,
  level TEXT NOT NULL,
  decision TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS semantic_memory (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL,
  embedding_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS user_feedback (
  id TEXT PRIMARY KEY NOT NULL,
  rating INTEGER,
  category TEXT NOT NULL,
  message TEXT NOT NULL,
  contact TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id);
CREATE INDEX IF NOT EXISTS idx_run_events_run ON run_events(run_id, sequence);
CREATE INDEX IF NOT EXISTS idx_runs_agent ON runs(agent_id);
CREATE INDEX IF NOT EXISTS idx_user_feedback_created ON user_feedback(created_at);
)sql";

constexpr std::string_view k_projects = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL,
  model_profile_id TEXT,
  template_id TEXT,
  directory_path TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS project_files (
  id TEXT PRIMARY KEY NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  zone TEXT NOT NULL CHECK (zone IN ('input', 'temp', 'output')),
  relative_path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  mime_type TEXT,
  checksum TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view k_projects_indexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_projects_agent ON projects(agent_id);
CREATE INDEX IF NOT EXISTS idx_project_files_project_zone ON project_files(project_id, zone);
CREATE INDEX IF NOT EXISTS idx_conversations_project ON conversations(project_id);
)sql";

constexpr std::string_view k_caches = R"sql(
CREATE TABLE IF NOT EXISTS document_cache (
  file_hash TEXT PRIMARY KEY,
  file_path TEXT NOT NULL,
  content_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS response_cache (
  prompt_hash TEXT PRIMARY KEY,
  model_id TEXT NOT NULL,
  response_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_doc_cache_path ON document_cache(file_path);
CREATE INDEX IF NOT EXISTS idx_resp_cache_model ON response_cache(model_id);
)sql";

// The zone "temp" was renamed "workings"; the table is rebuilt without the old CHECK so that the
// new zone can be stored.
constexpr std::string_view k_project_files_workings = R"sql(
CREATE TABLE IF NOT EXISTS project_files_v6 (
  id TEXT PRIMARY KEY NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  zone TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  mime_type TEXT,
  checksum TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT INTO project_files_v6
  (id, project_id, zone, relative_path, size_bytes, mime_type, checksum, created_at, updated_at)
SELECT id, project_id, CASE zone WHEN 'temp' THEN 'workings' ELSE zone END, relative_path,
  size_bytes, mime_type, checksum, created_at, updated_at
FROM project_files;
DROP TABLE project_files;
ALTER TABLE project_files_v6 RENAME TO project_files;
CREATE INDEX IF NOT EXISTS idx_project_files_project_zone ON project_files(project_id, zone);
)sql";

constexpr std::string_view k_runs_project_index = R"sql(
CREATE INDEX IF NOT EXISTS idx_runs_project_id ON runs(project_id);
)sql";

// The cost analytics read the price rows in stored order and take the first match, so the
// insertion order of these rows is part of their meaning. The time is written with an offset,
// like every other timestamp of this program.
constexpr std::string_view k_model_pricing = R"sql(
CREATE TABLE IF NOT EXISTS model_pricing (
  model_id TEXT PRIMARY KEY NOT NULL,
  provider_id TEXT NOT NULL,
  input_price_per_m REAL NOT NULL DEFAULT 0.0,
  output_price_per_m REAL NOT NULL DEFAULT 0.0,
  cached_input_price_per_m REAL DEFAULT 0.0,
  updated_at TEXT NOT NULL
);
INSERT OR REPLACE INTO model_pricing
  (model_id, provider_id, input_price_per_m, output_price_per_m, cached_input_price_per_m,
   updated_at)
VALUES
  ('gpt-4o-mini', 'openai', 0.15, 0.60, 0.075, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('gpt-4o', 'openai', 2.50, 10.00, 1.25, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('o1-mini', 'openai', 1.10, 4.40, 0.55, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('o3-mini', 'openai', 1.10, 4.40, 0.55, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('o1', 'openai', 15.00, 60.00, 7.50, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('claude-3-5-sonnet-20241022', 'anthropic', 3.00, 15.00, 0.30,
   strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('claude-3-5-haiku-20241022', 'anthropic', 0.80, 4.00, 0.08,
   strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('claude-3-opus-20240229', 'anthropic', 15.00, 75.00, 1.50,
   strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('gemini-1.5-flash', 'google', 0.075, 0.30, 0.01875, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('gemini-1.5-pro', 'google', 1.25, 5.00, 0.3125, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now')),
  ('gemini-2.0-flash', 'google', 0.10, 0.40, 0.025, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'));
)sql";

constexpr std::string_view k_mcp_servers = R"sql(
CREATE TABLE IF NOT EXISTS mcp_servers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  transport TEXT NOT NULL CHECK (transport IN ('stdio', 'sse')),
  command TEXT,
  args TEXT,
  url TEXT,
  headers TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  auto_start INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mcp_servers_enabled ON mcp_servers(enabled);
)sql";

// A stamp that every change of a memory row moves, whoever makes it (another program's too):
// the memory search's saved index notes the stamp it was made at, and while the stamp stands the
// table has not changed since, so the index need not be compared with it row by row.
constexpr std::string_view k_memory_change_stamp = R"sql(
CREATE TABLE IF NOT EXISTS semantic_memory_changes (
  id INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
  stamp INTEGER NOT NULL
);
INSERT OR IGNORE INTO semantic_memory_changes (id, stamp) VALUES (1, random());
CREATE TRIGGER IF NOT EXISTS semantic_memory_inserted AFTER INSERT ON semantic_memory
BEGIN UPDATE semantic_memory_changes SET stamp = random() WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS semantic_memory_updated AFTER UPDATE ON semantic_memory
BEGIN UPDATE semantic_memory_changes SET stamp = random() WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS semantic_memory_deleted AFTER DELETE ON semantic_memory
BEGIN UPDATE semantic_memory_changes SET stamp = random() WHERE id = 1; END;
)sql";

// A conversation's messages in their order without reading them: created_at is the last column,
// after the content, so ordering by it through the conversation index alone read every message's
// whole text (a long session's history, at the start of every run and every refresh of the meter).
constexpr std::string_view k_messages_order_index = R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_conversation_created ON messages(conversation_id, created_at);
)sql";

constexpr AddColumn k_allow_shell{"projects", "allow_shell", "INTEGER NOT NULL DEFAULT 0"};

// Profiles and providers of the oldest versions lived in tables of their own; their mock and
// superseded rows are removed. Current files have no such tables, so these statements fail and
// change nothing.
constexpr std::array<std::string_view, 18> k_legacy_profile_ids{"google-gemini20-flash",
                                                                "google-gemini25-flash",
                                                                "google-gemini15-pro",
                                                                "google-gemini15-flash",
                                                                "google-gemini20-flash-lite",
                                                                "openai-gpt4o-mini",
                                                                "openai-gpt4o",
                                                                "openai-o3-mini",
                                                                "openai-o1-mini",
                                                                "openai-chatgpt-4o-latest",
                                                                "anthropic-claude37-sonnet",
                                                                "anthropic-claude35-sonnet",
                                                                "anthropic-claude35-haiku",
                                                                "anthropic-claude3-opus",
                                                                "ollama-llama32",
                                                                "ollama-qwen25-coder",
                                                                "ollama-deepseek-r1",
                                                                "ollama-mistral"};

Result<bool> table_exists(sqlite::Connection& connection, std::string_view table) {
  return connection.has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                            table);
}

Result<bool> column_exists(sqlite::Connection& connection, std::string_view table,
                           std::string_view column) {
  return connection.has_row("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
}

Result<void> add_column(sqlite::Connection& connection, const AddColumn& add) {
  if (ZEPT_TRY(column_exists(connection, add.table, add.column))) {
    return {};
  }
  // Table, column and definition are compiled-in constants, never outside input.
  return connection.execute(
      fmt::format("ALTER TABLE {} ADD COLUMN {} {}", add.table, add.column, add.definition));
}

Result<void> apply_step(sqlite::Connection& connection, const Step& step) {
  if (const auto* sql = std::get_if<Sql>(&step)) {
    return connection.execute(sql->statements);
  }
  return add_column(connection, std::get<AddColumn>(step));
}

Result<void> baseline(sqlite::Connection& connection) {
  if (!ZEPT_TRY(table_exists(connection, "agents"))) {
    return {};
  }
  const std::string now = time::format_db(time::now());
  ZEPT_TRY(
      connection.run("INSERT OR IGNORE INTO _schema_migrations (version, name, applied_at) "
                     "VALUES (1, 'initial', ?1)",
                     now));
  // Version 2 counts as present only when both of its marks are: a file with one of them alone
  // gets the version applied, which creates what is missing and keeps what exists.
  const bool has_projects = ZEPT_TRY(table_exists(connection, "projects")) &&
                            ZEPT_TRY(column_exists(connection, "conversations", "project_id"));
  if (has_projects) {
    ZEPT_TRY(
        connection.run("INSERT OR IGNORE INTO _schema_migrations (version, name, applied_at) "
                       "VALUES (2, 'projects', ?1)",
                       now));
  }
  return {};
}

Result<void> apply(sqlite::Connection& connection, const Migration& migration) {
  return sqlite::in_transaction(
      connection, "BEGIN IMMEDIATE", [&](sqlite::Connection& c) -> Result<void> {
        for (const auto& step : migration.steps) {
          ZEPT_TRY(apply_step(c, step));
        }
        return c.run(
            "INSERT INTO _schema_migrations (version, name, applied_at) VALUES (?1, ?2, ?3)",
            migration.version, migration.name, time::format_db(time::now()));
      });
}

// Rows that cannot be removed are only clutter: nothing reads them, and the migrations' outcome
// does not depend on them.
void remove_legacy_rows(sqlite::Connection& connection) {
  (void)connection.execute("DELETE FROM profiles WHERE id = 'mock' OR provider_id = 'mock'");
  (void)connection.execute("DELETE FROM providers WHERE id = 'mock'");
  for (const auto id : k_legacy_profile_ids) {
    (void)connection.run("DELETE FROM profiles WHERE id = ?1", id);
  }
}

}  // namespace

const std::vector<Migration>& all() {
  static const std::vector<Migration> migrations{
      {1, "initial", {Sql{k_initial}}},
      {2,
       "projects",
       {Sql{k_projects},
        AddColumn{"conversations", "project_id", "TEXT REFERENCES projects(id) ON DELETE SET NULL"},
        Sql{k_projects_indexes}}},
      {3,
       "project_harness_scope",
       {AddColumn{"projects", "harness_scope", "TEXT NOT NULL DEFAULT 'project_only'"},
        AddColumn{"projects", "allow_internet", "INTEGER NOT NULL DEFAULT 0"},
        AddColumn{"projects", "allow_os_filesystem", "INTEGER NOT NULL DEFAULT 0"},
        AddColumn{"projects", "allow_mcp", "INTEGER NOT NULL DEFAULT 0"}}},
      {4, "caches", {Sql{k_caches}}},
      {5, "project_allow_shell", {k_allow_shell}},
      {6, "project_files_workings_zone", {Sql{k_project_files_workings}}},
      {7,
       "project_tokens_and_model_pricing",
       {AddColumn{"runs", "project_id", "TEXT REFERENCES projects(id) ON DELETE SET NULL"},
        Sql{k_runs_project_index}, Sql{k_model_pricing},
        AddColumn{"projects", "token_budget_warning_threshold", "INTEGER DEFAULT NULL"},
        AddColumn{"projects", "cost_budget_usd_threshold", "REAL DEFAULT NULL"}}},
      {8, "mcp_servers", {Sql{k_mcp_servers}}},
      {9, "semantic_memory_change_stamp", {Sql{k_memory_change_stamp}}},
      // The process that runs a run, so that another process of the same home can tell a run
      // still going there from one whose process ended.
      {10,
       "run_owner",
       {AddColumn{"runs", "owner_pid", "INTEGER DEFAULT NULL"},
        AddColumn{"runs", "owner_started", "TEXT DEFAULT NULL"}}},
      {11, "messages_conversation_order", {Sql{k_messages_order_index}}},
  };
  return migrations;
}

Result<void> run_migrations(Database& database) {
  return database.with([](sqlite::Connection& connection) -> Result<void> {
    ZEPT_TRY(connection.execute(
        "CREATE TABLE IF NOT EXISTS _schema_migrations ("
        "version INTEGER PRIMARY KEY NOT NULL, name TEXT NOT NULL, applied_at TEXT NOT NULL)"));

    if (ZEPT_TRY(query_count(connection, "SELECT COUNT(*) FROM _schema_migrations")) == 0) {
      ZEPT_TRY(baseline(connection));
    }

    for (const auto& migration : all()) {
      // A failed check is an error: applying a version twice would fail on its ALTER TABLE or
      // duplicate its rows.
      const bool applied = ZEPT_TRY(connection.has_row(
          "SELECT 1 FROM _schema_migrations WHERE version = ?1", migration.version));
      if (!applied) {
        ZEPT_TRY(apply(connection, migration));
      }
    }

    // A file can record version 5 and still lack the column; it is then added outside any
    // version.
    if (ZEPT_TRY(table_exists(connection, "projects"))) {
      ZEPT_TRY(add_column(connection, k_allow_shell));
    }

    remove_legacy_rows(connection);
    return {};
  });
}

}  // namespace zept::storage::db::migrations
