#pragma once

// What the seeding tests share: opening a database the way the application does, and looking
// at it through the sqlite3 command line.

#include <gtest/gtest.h>

#include <string>

#include "storage/db/database.hpp"
#include "support/sqlite_cli.hpp"

namespace zept::storage::db {

// What sqlite3 prints for the statements, one line per row.
inline std::string query(const std::string& database, const std::string& sql) {
  return testing_support::run_sqlite3(database, sql + "\n").output;
}

inline void open_once(const std::string& path) {
  auto opened = open_database(path);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
}

}  // namespace zept::storage::db
