#pragma once

// The application database: one SQLite file, one connection, one mutex. Every access function
// reaches the connection only through `Database::with`, which holds the mutex for the whole call,
// or through `Database::transaction` when several statements must stand or fall together.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {

class Database {
 public:
  // Opens (or creates) the file and configures the connection: write-ahead log, synchronous
  // NORMAL, foreign keys on, a busy timeout of 5000 ms. Runs neither migrations nor seeding; the
  // application opens its database with `open_database`.
  static Result<std::shared_ptr<Database>> connect(std::string path);

  // A connection to the file configured as `connect` configures the shared one. A restore puts
  // one in place of the shared connection while it holds the mutex.
  static Result<sqlite::Connection> open_connection(const std::string& path);

  // The path exactly as given; backup and restore open their own connection to it.
  const std::string& path() const { return m_path; }

  // Runs `fn(connection)` with exclusive use of the connection. The mutex is released when `fn`
  // returns or throws; there is no poisoned state, later calls go on normally. Never call `with`
  // again from inside `fn`: the mutex is not re-entrant.
  template <class Fn>
  auto with(Fn&& fn) -> std::invoke_result_t<Fn, sqlite::Connection&> {
    std::lock_guard lock(m_mutex);
    return std::forward<Fn>(fn)(m_connection);
  }

  // Runs `fn(connection)` as `with` does, for a caller that may put another connection to the
  // file in place (a restore). The memory change count moves first, so that whatever this
  // process copied from the old file is read again.
  template <class Fn>
  auto replacing_connection(Fn&& fn) -> std::invoke_result_t<Fn, sqlite::Connection&> {
    std::lock_guard lock(m_mutex);
    note_memory_change();
    return std::forward<Fn>(fn)(m_connection);
  }

  // A count that every write of this database's connection to `semantic_memory` moves, while it
  // holds the connection, whether the write succeeded or not, and that a replaced connection
  // moves too. Whoever keeps a copy of the table in memory compares it (with the connection's
  // data_version for other processes) to know when the copy may be out of step.
  std::uint64_t memory_change_count() const {
    return m_memory_changes.load(std::memory_order_acquire);
  }
  void note_memory_change() { m_memory_changes.fetch_add(1, std::memory_order_acq_rel); }

  // Runs `fn(connection)`, which returns a Result, inside BEGIN IMMEDIATE ... COMMIT under the
  // mutex. A failure of `fn` or of the COMMIT rolls everything back.
  template <class Fn>
  auto transaction(Fn&& fn) -> std::invoke_result_t<Fn, sqlite::Connection&> {
    return with([&](sqlite::Connection& connection) {
      return sqlite::in_transaction(connection, "BEGIN IMMEDIATE", std::forward<Fn>(fn));
    });
  }

 private:
  Database(std::string path, sqlite::Connection connection)
      : m_path(std::move(path)), m_connection(std::move(connection)) {}

  std::string m_path;
  std::mutex m_mutex;
  sqlite::Connection m_connection;
  std::atomic<std::uint64_t> m_memory_changes{0};
};

using DatabasePtr = std::shared_ptr<Database>;

// Creates the parent folder when needed, opens the file, brings it to the current schema and
// writes the built-in defaults. The migrations stay committed when the seeding fails.
Result<DatabasePtr> open_database(const std::string& path);

// The reader of every timestamp column: RFC 3339 with any offset, or SQLite's own text without an
// offset, read as UTC. Text that is no date-time at all reads as the current time.
Timestamp parse_timestamp(std::string_view text);

// The reader of JSON text columns: exactly one JSON value, white space around it allowed; any
// other text gives absent, and each caller substitutes its column's empty value.
std::optional<json::Value> parse_json_column(std::string_view text);

}  // namespace zept::storage::db
