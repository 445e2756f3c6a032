#pragma once

// A fresh, fully migrated database in a temporary folder for each test, and the real sqlite3
// command line on the same file to write rows the program never would and to look at the result.

#include <gtest/gtest.h>

#include <string>

#include "storage/db/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::testing_support {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::db::open_database(m_path);
    ASSERT_TRUE(opened) << opened.error().display();
    m_db = std::move(*opened);
  }

  storage::db::Database& db() { return *m_db; }
  const std::string& path() const { return m_path; }

  // Runs `script` through sqlite3 and returns its output; a failing script fails the test.
  std::string cli(const std::string& script) {
    auto result = run_sqlite3(m_path, script);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

 private:
  TempDir m_dir;
  std::string m_path = m_dir.file("zept.db");
  storage::db::DatabasePtr m_db;
};

}  // namespace zept::testing_support
