/*
 * Reads and writes two hash-keyed cache tables, one for document content and one for model
 * responses. Both lookups share one helper that differs only in the SQL it is given, and both
 * writes are upserts, so storing under a known hash updates the existing row instead of failing.
 * Nothing here expires or removes an entry.
 */
#include "storage/db/caches.hpp"

#include "base/time.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::caches {

namespace {

// `sql` must take the key as ?1 and select the text as its first column. A missing row is an empty
// optional, kept apart from a database error.
Result<std::optional<std::string>> get_text(Database& database, std::string_view sql,
                                            std::string_view key) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_one(
        sql, [](const sqlite::Row& row) { return row.text(0); }, key);
  });
}

}  // namespace

Result<std::optional<std::string>> get_document_cache(Database& database,
                                                      std::string_view file_hash) {
  return get_text(database, "SELECT content_json FROM document_cache WHERE file_hash = ?1",
                  file_hash);
}

// After an update created_at tells when the content was last stored, not when the row first
// appeared. SQLite accepts ON CONFLICT(file_hash) only if that column has a unique constraint or
// index.
Result<void> put_document_cache(Database& database, std::string_view file_hash,
                                std::string_view file_path, std::string_view content_json) {
  const std::string now = time::format_db(time::now());
  return database.with([&](sqlite::Connection& connection) {
    return connection.run(
        "INSERT INTO document_cache (file_hash, file_path, content_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(file_hash) DO UPDATE SET "
        "content_json = excluded.content_json, created_at = excluded.created_at",
        file_hash, file_path, content_json, now);
  });
}

Result<std::optional<std::string>> get_response_cache(Database& database,
                                                      std::string_view prompt_hash) {
  return get_text(database, "SELECT response_json FROM response_cache WHERE prompt_hash = ?1",
                  prompt_hash);
}

// Works like put_document_cache, with prompt_hash as the conflict key that needs the unique
// constraint.
Result<void> put_response_cache(Database& database, std::string_view prompt_hash,
                                std::string_view model_id, std::string_view response_json) {
  const std::string now = time::format_db(time::now());
  return database.with([&](sqlite::Connection& connection) {
    return connection.run_cached(
        "INSERT INTO response_cache (prompt_hash, model_id, response_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(prompt_hash) DO UPDATE SET "
        "response_json = excluded.response_json, created_at = excluded.created_at",
        prompt_hash, model_id, response_json, now);
  });
}

}  // namespace zept::storage::db::caches
