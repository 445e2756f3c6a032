#pragma once

// The two statement forms that answer with a number of rows: a query of one COUNT(*) row, and a
// write whose result is how many rows it changed.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {

// Runs a query of one row and one INTEGER column, such as a COUNT(*).
template <class... Args>
Result<std::int64_t> query_count(sqlite::Connection& connection, std::string_view sql,
                                 const Args&... args) {
  auto statement = ZEPT_TRY(connection.prepare(sql));
  ZEPT_TRY(statement.bind_all(args...));
  if (!ZEPT_TRY(statement.step())) {
    return fail(AppError::storage("count query returned no row"));
  }
  return statement.row().integer(0);
}

// Runs a write statement and returns the number of rows it changed.
template <class... Args>
Result<std::uint64_t> run_counting_changes(sqlite::Connection& connection, std::string_view sql,
                                           const Args&... args) {
  ZEPT_TRY(connection.run(sql, args...));
  return static_cast<std::uint64_t>(sqlite3_changes64(connection.handle()));
}

}  // namespace zept::storage::db
