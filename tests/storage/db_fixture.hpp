#pragma once

// A database of the current schema in a temporary folder, for the tests of the access functions.

#include <gtest/gtest.h>

#include <string>

#include "storage/db/database.hpp"
#include "storage/db/migrations.hpp"
#include "support/temp_dir.hpp"

namespace zept::storage::db {

// One text field of every record of a listing, each followed by ",".
template <class T>
std::string joined(const Result<std::vector<T>>& list, std::string T::*member) {
  EXPECT_TRUE(list) << list.error().display();
  std::string out;
  if (list) {
    for (const auto& record : *list)
      out += record.*member + ",";
  }
  return out;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current schema without the built-in defaults, so that every row a test sees is one it
    // wrote itself.
    auto opened = Database::connect(m_dir.file("zept.db"));
    ASSERT_TRUE(opened) << opened.error().display();
    m_db = std::move(*opened);
    auto migrated = migrations::run_migrations(*m_db);
    ASSERT_TRUE(migrated) << migrated.error().display();
  }

  Database& db() { return *m_db; }

  // Runs statements of fixed text, for rows that the access functions would never write.
  void exec(const std::string& sql) {
    auto done = m_db->with([&](sqlite::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << done.error().display();
  }

  // The first column of every row of a query, joined with "|".
  std::string column(const std::string& sql) {
    auto rows = m_db->with([&](sqlite::Connection& c) {
      return c.query_all(sql, [](const sqlite::Row& row) -> Result<std::string> {
        switch (row.type(0)) {
          case sqlite::ColumnType::Null:
            return std::string("NULL");
          case sqlite::ColumnType::Integer:
            return std::to_string(row.integer(0).value());
          default:
            return row.text(0);
        }
      });
    });
    EXPECT_TRUE(rows) << rows.error().display();
    std::string out;
    for (const auto& value : rows.value_or(std::vector<std::string>{})) {
      out += out.empty() ? value : "|" + value;
    }
    return out;
  }

 private:
  testing_support::TempDir m_dir;
  DatabasePtr m_db;
};

}  // namespace zept::storage::db
