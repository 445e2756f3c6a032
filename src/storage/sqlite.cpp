/*
 * Wraps SQLite's C calls so that failures come back as Result errors instead of codes. Work runs
 * from Connection::open through prepare or cached to a Statement; bind and step drive it, and a
 * Row reads the columns of the row that step stopped on. A Row only borrows the statement's
 * handle, while Statement and Connection own theirs and release them. SQLite keeps error texts per
 * connection and may replace them at the next call, so they are copied straight after the call
 * that failed.
 */
#include "storage/sqlite.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "storage/lent_database.hpp"

namespace zept::sqlite {

namespace {

std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Real:
      return "REAL";
    case ColumnType::Text:
      return "TEXT";
    case ColumnType::Blob:
      return "BLOB";
    case ColumnType::Null:
      return "NULL";
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return "?";
}

}  // namespace

// --- Row ---------------------------------------------------------------------------------------

int Row::column_count() const {
  return sqlite3_column_count(m_statement);
}

// The typed readers check the index before they ask for the type, since SQLite leaves the result
// undefined for a column out of range.
ColumnType Row::type(int index) const {
  switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

// The view points into SQLite's memory and ends with the statement at the latest, so copy a name
// that must live longer.
std::string_view Row::name(int index) const {
  const char* name = sqlite3_column_name(m_statement, index);
  return name ? std::string_view(name) : std::string_view();
}

// Compares names exactly, case included, and the first match wins: with columns id, name, id,
// asking for `id` gives 0.
Result<int> Row::index_of(std::string_view column_name) const {
  for (int i = 0; i < column_count(); ++i) {
    if (name(i) == column_name)
      return i;
  }
  return fail(AppError::storage(fmt::format("no column named `{}` in the result", column_name)));
}

// With 3 columns, 0 to 2 pass and 3 fails; a statement that returns no columns refuses every
// index.
Result<void> Row::check_index(int index) const {
  if (index < 0 || index >= column_count()) {
    return fail(AppError::storage(
        fmt::format("column index {} out of range for {} columns", index, column_count())));
  }
  return {};
}

AppError Row::column_error(int index, std::string_view expected) const {
  return AppError::storage(fmt::format("column {} (`{}`): expected {}, found {}", index,
                                       name(index), expected, type_name(type(index))));
}

Result<std::string> Row::text(int index) const {
  return std::string(ZEPT_TRY(text_view(index)));
}

Result<std::optional<std::string>> Row::optional_text(int index) const {
  auto text = ZEPT_TRY(optional_text_view(index));
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

Result<std::string_view> Row::text_view(int index) const {
  ZEPT_TRY(check_index(index));
  if (type(index) != ColumnType::Text)
    return fail(column_error(index, "TEXT"));
  // The type is tested before this call because sqlite3_column_text converts other types, and the
  // text is fetched before its size, so that the size counts the UTF-8 bytes. Taking the length
  // from SQLite keeps any NUL inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
  const std::string_view value(bytes ? bytes : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index)));
  if (!text::is_valid_utf8(value)) {
    return fail(AppError::storage(
        fmt::format("column {} (`{}`): text is not valid UTF-8", index, name(index))));
  }
  return value;
}

Result<std::optional<std::string_view>> Row::optional_text_view(int index) const {
  ZEPT_TRY(check_index(index));
  if (type(index) == ColumnType::Null)
    return std::optional<std::string_view>();
  // Tested here although text_view tests it again, so that the error says NULL was acceptable too.
  if (type(index) != ColumnType::Text)
    return fail(column_error(index, "TEXT or NULL"));
  return ZEPT_TRY(text_view(index));
}

Result<std::int64_t> Row::integer(int index) const {
  ZEPT_TRY(check_index(index));
  if (type(index) != ColumnType::Integer)
    return fail(column_error(index, "INTEGER"));
  return sqlite3_column_int64(m_statement, index);
}

Result<std::optional<std::int64_t>> Row::optional_integer(int index) const {
  ZEPT_TRY(check_index(index));
  if (type(index) == ColumnType::Null)
    return std::optional<std::int64_t>();
  if (type(index) != ColumnType::Integer)
    return fail(column_error(index, "INTEGER or NULL"));
  return sqlite3_column_int64(m_statement, index);
}

Result<double> Row::real(int index) const {
  ZEPT_TRY(check_index(index));
  const auto kind = type(index);
  if (kind != ColumnType::Integer && kind != ColumnType::Real) {
    return fail(column_error(index, "REAL or INTEGER"));
  }
  // An INTEGER 3 reads as 3.0; integers beyond 2^53 in size may be rounded.
  return sqlite3_column_double(m_statement, index);
}

Result<std::optional<double>> Row::optional_real(int index) const {
  ZEPT_TRY(check_index(index));
  if (type(index) == ColumnType::Null)
    return std::optional<double>();
  return ZEPT_TRY(real(index));
}

// Both 2 and -1 count as true; NULL is an error, not false.
Result<bool> Row::flag(int index) const {
  return ZEPT_TRY(integer(index)) != 0;
}

// --- Statement ---------------------------------------------------------------------------------

void Statement::finalize() {
  if (m_statement) {
    sqlite3_finalize(m_statement);
    // Cleared so that the destructor does not finalise the same handle a second time.
    m_statement = nullptr;
  }
}

AppError Statement::last_error() const {
  return AppError::from_sqlite_error(sqlite3_errmsg(sqlite3_db_handle(m_statement)));
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLite reads a null pointer as SQL NULL; an empty view may carry one, yet means ''.
  const char* bytes = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
  // away before the statement is stepped.
  if (sqlite3_bind_text64(m_statement, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
    return fail(last_error());
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(m_statement, index, value) != SQLITE_OK)
    return fail(last_error());
  return {};
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
    return fail(last_error());
  return {};
}

// After false, another step would start the statement over, so callers must stop there. A busy
// database arrives in the default branch as an error.
Result<bool> Statement::step() {
  switch (sqlite3_step(m_statement)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return fail(last_error());
  }
}

Result<void> Statement::run() {
  // Stepping to the end lets the statement finish; one left on a row would stay active and could
  // hold its locks.
  while (ZEPT_TRY(step())) {
  }
  return {};
}

std::string_view Row::raw_bytes(int index) const {
  // Values that are not BLOBs are read as text: INTEGER 42 gives the two bytes "42", and NULL
  // gives a null pointer, hence an empty view. The index is not checked, so the caller must pass a
  // valid one.
  const void* data = sqlite3_column_type(m_statement, index) == SQLITE_BLOB
                         ? sqlite3_column_blob(m_statement, index)
                         : static_cast<const void*>(sqlite3_column_text(m_statement, index));
  const int size = sqlite3_column_bytes(m_statement, index);
  return data == nullptr
             ? std::string_view()
             : std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// --- Connection --------------------------------------------------------------------------------

Result<Connection> Connection::open(std::string_view path, int flags) {
  // SQLite takes the path as a C string, so a NUL would cut it short and open a different file.
  if (path.find('\0') != std::string_view::npos) {
    return fail(AppError::storage("database path contains a NUL character"));
  }
  if (!text::is_valid_utf8(path)) {
    return fail(AppError::storage("database path is not valid UTF-8"));
  }
  // The layer that opens lent databases replaces two calls of SQLite's Unix layer for every
  // connection: done before the first connection is opened, while no other thread is inside it.
  (void)install_lent_database_layer();
  const std::string owned(path);
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(owned.c_str(), &db, flags, nullptr);
  // Wrapped before the code is looked at: a failed open usually still yields a handle that must be
  // closed, and the destructor does that on the error path. Without a handle the message comes
  // from the code alone.
  Connection connection(db);
  if (code != SQLITE_OK) {
    return fail(AppError::from_sqlite_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
  }
  // Result codes become more detailed from here on; SQLITE_OK, SQLITE_ROW and SQLITE_DONE, which
  // the code compares with, stay the same.
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

void Connection::close() {
  // The cached statements first: a connection with statements left open is not closed.
  m_cache.clear();
  if (m_db) {
    // If a caller still holds a Statement, SQLite delays the real closing until that one is
    // finalised.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

// Stops at the first statement that fails; earlier ones keep their effect unless a surrounding
// transaction is rolled back.
Result<void> Connection::execute(std::string_view sql) {
  const std::string owned(sql);
  char* message = nullptr;
  if (sqlite3_exec(m_db, owned.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return fail(AppError::from_sqlite_error(std::move(text)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so `sql` needs no terminating NUL. Only the first statement in the text
  // is compiled.
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    // Where the engine knows the byte at which the statement went wrong, the text names the
    // statement and that offset, so that a long query's fault can be found.
    std::string text = sqlite3_errmsg(m_db);
    // A negative offset means that the error belongs to no particular place in the text.
    if (const int offset = sqlite3_error_offset(m_db); offset >= 0) {
      text += fmt::format(" in {} at offset {}", sql, offset);
    }
    return fail(AppError::from_sqlite_error(std::move(text)));
  }
  return Statement(statement);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  auto found = m_cache.find(sql);
  if (found == m_cache.end()) {
    auto statement = ZEPT_TRY(prepare(sql));
    found = m_cache.emplace(std::string(sql), std::move(statement)).first;
  }
  // Taking the node out means that a second request for the same text, made while this one is
  // lent, prepares its own statement. With 64 kept, a new text makes 65 for a moment and the
  // extraction restores 64. The lent statement holds the address of m_cache, so the connection
  // must not be moved meanwhile.
  return CachedStatement(&m_cache, m_cache.extract(found));
}

CachedStatement::~CachedStatement() {
  // A moved-from object has nothing to give back.
  if (m_cache == nullptr || m_node.empty())
    return;
  // SQLite refuses to bind to a statement that has been stepped and not reset, so the next user
  // depends on this.
  m_node.mapped().reset();
  m_node.mapped().clear_bindings();
  // A statement of the same text lent out meanwhile came back first, or the cache is full: this
  // one is finalised.
  if (m_cache->size() < Connection::k_cached_statements)
    m_cache->insert(std::move(m_node));
}

// Autocommit is off between BEGIN and its COMMIT or ROLLBACK. SQLite can roll back by itself after
// some errors, which is why the transaction guard asks here before it sends ROLLBACK.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(m_db) == 0;
}

std::string Connection::error_message() const {
  return sqlite3_errmsg(m_db);
}

}  // namespace zept::sqlite
