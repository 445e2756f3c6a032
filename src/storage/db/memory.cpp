/*
 * Stores memories in `semantic_memory` as a key, a JSON value and a vector written as JSON text,
 * and selects them for agents and projects by patterns in the key or members of the value. Writes
 * go through a `ChangeNote`, which moves the database's change count while the connection is still
 * held, so that copies of the table in memory can be recognised as out of step. Functions that
 * take a `sqlite::Connection` expect the caller to hold it already; the overloads without one take
 * the mutex through `Database::with` and then call them. Calling the latter from inside `with`
 * would lock the mutex twice.
 */
#include "storage/db/memory.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/time.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::memory {

namespace {

// Moves the database's memory change count when the write it guards ends, successful or not.
class ChangeNote {
 public:
  // Create it before the write, in the scope that returns the write's result: the return
  // expression is evaluated first and the destructor runs after it, so the count moves once the
  // statement has ended and before an enclosing `with` lets go of the mutex.
  explicit ChangeNote(Database& database) : m_database(database) {}
  // A copy would move the count a second time for the same write.
  ChangeNote(const ChangeNote&) = delete;
  ChangeNote& operator=(const ChangeNote&) = delete;
  ~ChangeNote() { m_database.note_memory_change(); }

 private:
  Database& m_database;
};

// True when the stored value is a JSON object whose member `name` is a string equal to ?1. The
// CASE keeps json_type and json_extract away from text that is not JSON, which would otherwise
// fail the whole statement and with it every scoped delete.
std::string value_names(std::string_view member) {
  // Neither CASE has an ELSE, so text that is not JSON, or a member of another type, gives NULL,
  // and NULL = ?1 is not true. {"agentId": 7} therefore does not match the id "7". The comparison
  // with ?1 is exact in case, unlike the key tests below. `member` becomes part of the SQL and
  // must be a fixed name.
  return fmt::format(
      "(CASE WHEN json_valid(value_json) THEN "
      "CASE WHEN json_type(value_json, '$.{0}') = 'text' THEN json_extract(value_json, '$.{0}') "
      "END END = ?1)",
      member);
}

// The id is joined to the fixed text inside SQL and compared with instr/substr, never used as a
// LIKE pattern, so every character of it matches only itself. lower() folds ASCII letters only.
const std::string& agent_condition() {
  // The colon after the id ends it: for "a1" the key "chat:Interaction:A1:5" matches, while one
  // with ":interaction:a12:" does not. Each ?1 is the same parameter, so the id is bound once.
  static const std::string condition =
      "(instr(lower(key), lower(':interaction:' || ?1 || ':')) > 0 OR " + value_names("agentId") +
      ")";
  return condition;
}

// Compares only as many leading characters as the prefix has. For the id "p1" the prefix
// "project:p1:" is 11 characters long: "Project:P1:notes" matches, but "project:p12:x" begins with
// "project:p12" and does not. The count and the delete share this condition, so both select by the
// same rule.
const std::string& project_condition() {
  static const std::string condition =
      "(substr(lower(key), 1, length('project:' || ?1 || ':')) = lower('project:' || ?1 || ':') "
      "OR " +
      value_names("projectId") + ")";
  return condition;
}

// Parses a JSON number at `at` under the strict JSON grammar and reads it as a 32-bit float.
bool read_number(std::string_view text, std::size_t& at, float& out) {
  const std::size_t start = at;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-')
    ++at;
  // A leading zero stands alone as the integer part. In "01" the scan stops before the 1, and
  // `decode_embedding` then rejects the text because neither a comma nor a bracket follows.
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits())
      return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      ++at;
    if (!digits())
      return false;
  }
  // The scan above has fixed the extent, which keeps out forms that from_chars would take but JSON
  // does not, such as "inf" or "1.". A number outside the range of a float, such as 1e50, is an
  // error here and makes the whole vector unreadable.
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, out);
  return error == std::errc() && end == text.data() + at;
}

}  // namespace

std::optional<std::int64_t> memory_change_stamp(sqlite::Connection& connection) {
  // The stamp is selected only while all three triggers exist; with one of them gone the count is
  // not 3, the WHERE is false and no row comes back.
  auto stamp = connection.query_one(
      "SELECT stamp FROM semantic_memory_changes WHERE id = 1 AND (SELECT count(*) FROM "
      "sqlite_master WHERE type = 'trigger' AND tbl_name = 'semantic_memory' AND name IN "
      "('semantic_memory_inserted', 'semantic_memory_updated', 'semantic_memory_deleted')) = 3",
      [](const sqlite::Row& row) { return row.integer(0); });
  // A file without the table (one of an older program) has no stamp either.
  return stamp ? *stamp : std::nullopt;
}

// JSON has no form for NaN or infinity, so the first such element ends the encoding and its index,
// counted from 0, goes into the message. An empty span gives "[]", which `decode_embedding` reads
// back as an empty vector.
Result<std::string> encode_embedding(std::span<const float> embedding) {
  std::string text = "[";
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    if (!std::isfinite(embedding[i])) {
      return fail(
          AppError::validation(fmt::format("embedding element {} is not a finite number", i)));
    }
    if (i > 0)
      text += ',';
    text += json::format_float(embedding[i]);
  }
  text += ']';
  return text;
}

// Reads the array strictly from end to end and gives up with an empty vector at the first defect,
// never with the elements read so far, since a shortened vector would pass for a real one. An
// empty result can thus mean either "[]" or unreadable text.
std::vector<float> decode_embedding(std::string_view text) {
  std::vector<float> vector;
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
  };
  skip_space();
  if (at >= text.size() || text[at] != '[')
    return {};
  ++at;
  skip_space();
  // The empty array is handled apart because the loop demands a number after the bracket and after
  // each comma; that is also why "[1,]" is rejected.
  if (at < text.size() && text[at] == ']') {
    ++at;
  } else {
    while (true) {
      skip_space();
      float value = 0.0F;
      if (!read_number(text, at, value))
        return {};
      vector.push_back(value);
      skip_space();
      if (at >= text.size())
        return {};
      if (text[at] == ']') {
        ++at;
        break;
      }
      if (text[at] != ',')
        return {};
      ++at;
    }
  }
  skip_space();
  // Anything but white space after the closing bracket, as in "[1] 2", voids the whole text.
  if (at != text.size())
    return {};
  return vector;
}

Result<void> upsert_memory_texts(Database& database, sqlite::Connection& connection,
                                 std::string_view key, std::string_view value_json,
                                 std::string_view embedding_json) {
  const std::string now = time::format_db(time::now());
  const ChangeNote note(database);
  // ?4 fills both times of a new row. On a key that exists, only the value, the vector and the
  // update time are taken from the new row, so `created_at` keeps its first value.
  return connection.run(
      "INSERT INTO semantic_memory (key, value_json, embedding_json, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(key) DO UPDATE SET "
      "value_json = excluded.value_json, embedding_json = excluded.embedding_json, "
      "updated_at = excluded.updated_at",
      key, value_json, embedding_json, now);
}

Result<void> upsert_memory(Database& database, std::string_view key, const json::Value& value,
                           std::span<const float> embedding) {
  // Both texts are made before the connection is taken. A vector that is refused returns here,
  // with nothing written and the change count unmoved.
  const std::string value_json = json::dump(value);
  const std::string embedding_json = ZEPT_TRY(encode_embedding(embedding));
  return database.with([&](sqlite::Connection& connection) {
    return upsert_memory_texts(database, connection, key, value_json, embedding_json);
  });
}

// A key that has no memory is no error, and the change count moves all the same.
Result<void> delete_memory(Database& database, sqlite::Connection& connection,
                           std::string_view key) {
  const ChangeNote note(database);
  return connection.run("DELETE FROM semantic_memory WHERE key = ?1", key);
}

Result<void> delete_memory(Database& database, std::string_view key) {
  return database.with(
      [&](sqlite::Connection& connection) { return delete_memory(database, connection, key); });
}

Result<std::vector<std::optional<MemoryTimes>>> get_memory_times(
    Database& database, std::span<const std::string> keys) {
  return database.with(
      [&](sqlite::Connection& connection) -> Result<std::vector<std::optional<MemoryTimes>>> {
        std::vector<std::optional<MemoryTimes>> times;
        times.reserve(keys.size());
        // One statement for all the keys, reset between them.
        auto statement = ZEPT_TRY(connection.prepare(
            "SELECT created_at, updated_at FROM semantic_memory WHERE key = ?1"));
        for (const auto& key : keys) {
          // SQLite refuses to bind a parameter on a statement that has been stepped and not reset,
          // so the reset must come before the bind.
          statement.reset();
          ZEPT_TRY(statement.bind(1, key));
          std::optional<MemoryTimes> found;
          if (ZEPT_TRY(statement.step())) {
            const auto row = statement.row();
            // `parse_timestamp` puts the current time in place of text it cannot read, so a
            // damaged time does not fail the call.
            found = MemoryTimes{parse_timestamp(ZEPT_TRY(row.text(0))),
                                parse_timestamp(ZEPT_TRY(row.text(1)))};
          }
          // Pushed even when nothing was found, so that times[i] always belongs to keys[i]; a key
          // given twice is looked up twice.
          times.push_back(found);
        }
        return times;
      });
}

Result<std::vector<zept::models::MemoryRecord>> list_memories(Database& database) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_all(
        "SELECT key, value_json, created_at, updated_at FROM semantic_memory "
        "ORDER BY updated_at DESC",
        [](const sqlite::Row& row) -> Result<zept::models::MemoryRecord> {
          zept::models::MemoryRecord record;
          record.key = ZEPT_TRY(row.text(0));
          // A value that is not valid JSON becomes a default `json::Value`, so one damaged row
          // does not hide the other memories.
          record.value = parse_json_column(ZEPT_TRY(row.text(1))).value_or(json::Value());
          record.created_at = parse_timestamp(ZEPT_TRY(row.text(2)));
          record.updated_at = parse_timestamp(ZEPT_TRY(row.text(3)));
          return record;
        });
  });
}

Result<std::vector<StoredEmbedding>> list_memory_embeddings(Database& database) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_all(
        "SELECT key, value_json, embedding_json FROM semantic_memory ORDER BY key",
        [](const sqlite::Row& row) -> Result<StoredEmbedding> {
          StoredEmbedding stored;
          stored.key = ZEPT_TRY(row.text(0));
          stored.value = parse_json_column(ZEPT_TRY(row.text(1))).value_or(json::Value());
          // A row with an unreadable vector stays in the list with an empty one, so whoever
          // compares vectors must expect lengths that differ.
          stored.embedding = decode_embedding(ZEPT_TRY(row.text(2)));
          return stored;
        });
  });
}

Result<std::uint64_t> delete_agent_memories(Database& database, std::string_view agent_id) {
  static const std::string sql = "DELETE FROM semantic_memory WHERE " + agent_condition();
  return database.with([&](sqlite::Connection& connection) {
    const ChangeNote note(database);
    // SQLite's change count leaves out rows changed by triggers, so the stamp kept by the table's
    // triggers does not inflate the number of memories reported.
    return run_counting_changes(connection, sql, agent_id);
  });
}

Result<std::uint64_t> count_project_memories(Database& database, std::string_view project_id) {
  static const std::string sql =
      "SELECT COUNT(*) FROM semantic_memory WHERE " + project_condition();
  return database.with([&](sqlite::Connection& connection) -> Result<std::uint64_t> {
    return static_cast<std::uint64_t>(ZEPT_TRY(query_count(connection, sql, project_id)));
  });
}

// For a caller that deletes more than memories under one hold of the connection; it neither locks
// nor opens a transaction of its own.
Result<std::uint64_t> delete_project_memories(Database& database, sqlite::Connection& connection,
                                              std::string_view project_id) {
  static const std::string sql = "DELETE FROM semantic_memory WHERE " + project_condition();
  const ChangeNote note(database);
  return run_counting_changes(connection, sql, project_id);
}

Result<std::uint64_t> delete_project_memories(Database& database, std::string_view project_id) {
  return database.with([&](sqlite::Connection& connection) {
    return delete_project_memories(database, connection, project_id);
  });
}

Result<std::uint64_t> delete_all_memories(Database& database) {
  return database.with([&](sqlite::Connection& connection) {
    // Declared inside the callback so that it is destroyed before `with` releases the mutex;
    // outside, another thread could use the connection after the delete and still see the old
    // count.
    const ChangeNote note(database);
    return run_counting_changes(connection, "DELETE FROM semantic_memory");
  });
}

}  // namespace zept::storage::db::memory
