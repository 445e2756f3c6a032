/*
 * Supplies one SQL script, held as a compile-time string, that fills an empty database with an old
 * layout and a single row. The tables come first, then the indexes over them, then the insert, so
 * each statement finds what it names. Nothing is guarded by IF NOT EXISTS, so running the script
 * twice on one file fails at the first CREATE TABLE. It sets no user_version either, so a new file
 * keeps SQLite's default of 0.
 */
#pragma once

// The tables of a database written by the first version of the program, with one agent row, as
// the sqlite3 command line builds them; files of this shape must still open and migrate.

#include <string_view>

namespace zept::testing_support {

// The insert names five columns and leaves the rest to the table: system_instructions becomes '',
// the JSON lists become '[]', and description, icon, role and package_path stay NULL. Its times
// have a blank between date and time and no zone, unlike "2024-05-01T10:00:00Z", so a reader of
// this row has to accept that form too. Neither conversations nor runs has a project column here,
// and their agent_id carries no REFERENCES clause, so rows may name an agent that does not exist.
// The clauses that are present act only on connections that turn foreign_keys on.
inline constexpr std::string_view k_version1_tables = R"sql(
CREATE TABLE agents (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT,
  version TEXT NOT NULL, icon TEXT, role TEXT, system_instructions TEXT NOT NULL DEFAULT '',
  skills_json TEXT NOT NULL DEFAULT '[]', tools_json TEXT NOT NULL DEFAULT '[]',
  knowledge_sources_json TEXT NOT NULL DEFAULT '[]',
  model_preferences_json TEXT NOT NULL DEFAULT '[]', permissions_json TEXT NOT NULL DEFAULT '[]',
  output_formats_json TEXT NOT NULL DEFAULT '[]', package_path TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE skills (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT,
  version TEXT NOT NULL, instructions TEXT NOT NULL DEFAULT '', package_path TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE agent_skills (agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE, PRIMARY KEY (agent_id, skill_id));
CREATE TABLE tools (name TEXT PRIMARY KEY NOT NULL, description TEXT NOT NULL,
  input_schema_json TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'native',
  enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE model_providers (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL,
  base_url TEXT, enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE model_profiles (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT,
  provider_id TEXT NOT NULL REFERENCES model_providers(id), model_id TEXT NOT NULL,
  temperature REAL, max_tokens INTEGER);
CREATE TABLE conversations (id TEXT PRIMARY KEY NOT NULL, agent_id TEXT, title TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE messages (id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL, content TEXT NOT NULL, tool_call_id TEXT, metadata_json TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE runs (id TEXT PRIMARY KEY NOT NULL, agent_id TEXT NOT NULL, conversation_id TEXT,
  status TEXT NOT NULL, input TEXT NOT NULL, output TEXT, error TEXT, model_profile_id TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE run_events (id TEXT PRIMARY KEY NOT NULL,
  run_id TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE, sequence INTEGER NOT NULL,
  event_type TEXT NOT NULL, payload_json TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE permissions (tool_name TEXT PRIMARY KEY NOT NULL, level TEXT NOT NULL,
  decision TEXT NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value_json TEXT NOT NULL);
CREATE TABLE semantic_memory (key TEXT PRIMARY KEY NOT NULL, value_json TEXT NOT NULL,
  embedding_json TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE user_feedback (id TEXT PRIMARY KEY NOT NULL, rating INTEGER, category TEXT NOT NULL,
  message TEXT NOT NULL, contact TEXT, created_at TEXT NOT NULL);
CREATE INDEX idx_messages_conversation ON messages(conversation_id);
CREATE INDEX idx_run_events_run ON run_events(run_id, sequence);
CREATE INDEX idx_runs_agent ON runs(agent_id);
CREATE INDEX idx_user_feedback_created ON user_feedback(created_at);
INSERT INTO agents (id, name, version, created_at, updated_at)
  VALUES ('old-agent', 'Old', '1.0', '2023-01-02 03:04:05', '2023-01-02 03:04:05');
)sql";

}  // namespace zept::testing_support
