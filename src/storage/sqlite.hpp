#pragma once

// The one project header in front of the SQLite library: RAII handles for a connection and a
// prepared statement, values bound by position, and the column reading rules that every row
// decoder of the storage layer uses. Every failure is a Storage error with SQLite's own message.

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zept::sqlite {

class Statement;
class Connection;

// The storage class of one column value in the current row.
enum class ColumnType { Integer, Real, Text, Blob, Null };

// One result row of a stepped statement. Valid until the statement steps again or is dropped.
// The readers implement the shared column rules; their failures name the column and what was
// found, and fail the whole row.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}

  int column_count() const;
  ColumnType type(int index) const;
  std::string_view name(int index) const;
  // The position of a column of the result by its name.
  Result<int> index_of(std::string_view column_name) const;

  // TEXT holding valid UTF-8; anything else fails.
  Result<std::string> text(int index) const;
  // NULL gives absent; TEXT holding valid UTF-8 gives the text; anything else fails.
  Result<std::optional<std::string>> optional_text(int index) const;
  // The same texts where SQLite holds them, without a copy: good until the statement steps on.
  Result<std::string_view> text_view(int index) const;
  Result<std::optional<std::string_view>> optional_text_view(int index) const;
  // INTEGER only.
  Result<std::int64_t> integer(int index) const;
  // NULL gives absent; INTEGER the value; anything else fails.
  Result<std::optional<std::int64_t>> optional_integer(int index) const;
  // INTEGER (converted) or REAL.
  Result<double> real(int index) const;
  // NULL gives absent; INTEGER (converted) or REAL the value; anything else fails.
  Result<std::optional<double>> optional_real(int index) const;
  // INTEGER only; true when it is not 0.
  Result<bool> flag(int index) const;
  // The value's bytes as stored (TEXT unchecked, BLOB as is), and their number.
  std::string_view raw_bytes(int index) const;

 private:
  Result<void> check_index(int index) const;
  AppError column_error(int index, std::string_view expected) const;

  sqlite3_stmt* m_statement;
};

// A prepared statement. Parameters are bound by position, starting at 1.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
  Statement(Statement&& other) noexcept : m_statement(std::exchange(other.m_statement, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      finalize();
      m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { finalize(); }

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Result<void> bind(int index, std::int64_t value);
  // Any other integer type; an unsigned value beyond the signed 64-bit range is refused.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>) Result<void> bind(int index,
                                                                                       T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) {
        return fail(AppError::storage("integer value out of range for a database column"));
      }
    }
    return bind(index, static_cast<std::int64_t>(value));
  }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, std::nullopt_t);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Binds every argument in order to ?1, ?2, ...
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> outcome;
    ((outcome = outcome ? bind(++index, args) : outcome), ...);
    return outcome;
  }

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Runs the statement to its end, ignoring any rows.
  Result<void> run();
  Row row() const { return Row(m_statement); }
  // Makes a run statement ready to be bound and run again.
  void reset() { sqlite3_reset(m_statement); }
  // Sets every parameter back to NULL, so that no value of one use is kept for the next.
  void clear_bindings() { sqlite3_clear_bindings(m_statement); }
  // What the engine knows of the prepared statement: whether it can change the database, and
  // how many parameters it takes.
  bool is_read_only() const { return sqlite3_stmt_readonly(m_statement) != 0; }
  int parameter_count() const { return sqlite3_bind_parameter_count(m_statement); }

 private:
  void finalize();
  AppError last_error() const;

  sqlite3_stmt* m_statement = nullptr;
};

// The prepared statements a connection keeps for the texts it runs often, by their text.
struct SqlHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>()(sql); }
};
using StatementCache = std::unordered_map<std::string, Statement, SqlHash, std::equal_to<>>;

// A statement lent by the connection's cache: used as a Statement, and when dropped reset, its
// parameters cleared, and given back for the next use of the same text. It must not outlive the
// connection that lent it, nor be kept past the connection's exclusive use.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept
      : m_cache(std::exchange(other.m_cache, nullptr)), m_node(std::move(other.m_node)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return m_node.mapped(); }
  Statement* operator->() { return &m_node.mapped(); }

 private:
  friend class Connection;
  CachedStatement(StatementCache* cache, StatementCache::node_type node)
      : m_cache(cache), m_node(std::move(node)) {}

  StatementCache* m_cache;
  StatementCache::node_type m_node;
};

// An open connection. Not thread-safe by itself: the database handle serialises its use.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept
      : m_db(std::exchange(other.m_db, nullptr)), m_cache(std::move(other.m_cache)) {
    other.m_cache.clear();
  }
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      m_db = std::exchange(other.m_db, nullptr);
      m_cache = std::move(other.m_cache);
      other.m_cache.clear();
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Opens a file with the given SQLITE_OPEN_* flags. The path must be UTF-8 without NUL.
  static Result<Connection> open(std::string_view path, int flags);

  // Runs one or more statements of fixed text that take no parameters.
  Result<void> execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The prepared statement of `sql` from this connection's cache, prepared at its first use: for
  // statements of fixed text that run often, so that they are not compiled again each time. The
  // cache keeps at most `k_cached_statements`; they are finalised when the connection closes.
  static constexpr std::size_t k_cached_statements = 64;
  Result<CachedStatement> cached(std::string_view sql);
  // As `run`, with the statement from the cache.
  template <class... Args>
  Result<void> run_cached(std::string_view sql, const Args&... args) {
    auto statement = ZEPT_TRY(cached(sql));
    ZEPT_TRY(statement->bind_all(args...));
    return statement->run();
  }
  // Prepares, binds the arguments in order and runs the statement to its end.
  template <class... Args>
  Result<void> run(std::string_view sql, const Args&... args) {
    auto statement = ZEPT_TRY(prepare(sql));
    ZEPT_TRY(statement.bind_all(args...));
    return statement.run();
  }

  // Prepares, binds and steps once: true when the query yields a row.
  template <class... Args>
  Result<bool> has_row(std::string_view sql, const Args&... args) {
    auto statement = ZEPT_TRY(prepare(sql));
    ZEPT_TRY(statement.bind_all(args...));
    return statement.step();
  }

  // Runs a query and turns every row into a record with `map` (a function from `const Row&` to
  // `Result<T>`). The first row that fails to map fails the whole list.
  template <class Map, class... Args>
  auto query_all(std::string_view sql, Map&& map, const Args&... args) {
    return query_all_sized(0, sql, std::forward<Map>(map), args...);
  }
  // As `query_all`, with room made first for the `rows` records a count has told, so that a long
  // list is not moved again and again as it grows.
  template <class Map, class... Args>
  auto query_all_sized(std::size_t rows, std::string_view sql, Map&& map, const Args&... args)
      -> Result<std::vector<typename std::invoke_result_t<Map, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<Map, const Row&>::value_type;
    auto statement = ZEPT_TRY(prepare(sql));
    ZEPT_TRY(statement.bind_all(args...));
    std::vector<T> records;
    records.reserve(rows);
    while (ZEPT_TRY(statement.step())) {
      records.push_back(ZEPT_TRY(map(statement.row())));
    }
    return records;
  }

  // Runs a query for at most one row: absent when there is none, else the mapped row.
  template <class Map, class... Args>
  auto query_one(std::string_view sql, Map&& map, const Args&... args)
      -> Result<std::optional<typename std::invoke_result_t<Map, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<Map, const Row&>::value_type;
    auto statement = ZEPT_TRY(prepare(sql));
    ZEPT_TRY(statement.bind_all(args...));
    if (!ZEPT_TRY(statement.step())) {
      return std::optional<T>();
    }
    return std::optional<T>(ZEPT_TRY(map(statement.row())));
  }

  // The number of rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const { return sqlite3_changes64(m_db); }

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  std::string error_message() const;
  sqlite3* handle() const { return m_db; }

 private:
  explicit Connection(sqlite3* db) : m_db(db) {}
  void close();

  sqlite3* m_db = nullptr;
  StatementCache m_cache;
};

// Runs `body(connection)` inside a transaction opened with `begin` ("BEGIN IMMEDIATE" or
// "BEGIN DEFERRED"). A failed body, or a body that leaves by an exception, is rolled back; a
// failed COMMIT is rolled back too when the transaction is still open. The body's error, or the
// COMMIT error, is returned.
template <class Body>
auto in_transaction(Connection& connection, std::string_view begin, Body&& body)
    -> decltype(body(connection)) {
  ZEPT_TRY(connection.execute(begin));
  struct RollbackUnlessDone {
    Connection& connection;
    bool done = false;
    ~RollbackUnlessDone() {
      if (!done && connection.in_transaction()) {
        (void)connection.execute("ROLLBACK");
      }
    }
  } guard{connection};
  auto outcome = body(connection);
  if (!outcome) {
    return outcome;
  }
  if (auto committed = connection.execute("COMMIT"); !committed) {
    return fail(committed.error());
  }
  guard.done = true;
  return outcome;
}

}  // namespace zept::sqlite
