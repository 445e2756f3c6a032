// The connection's cache of prepared statements: a statement lent by the cache comes back reset,
// with its parameters cleared, so that no value and no lock of one use outlives it; a text in use
// twice at once gets two statements; and the cached statements go when the connection closes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace zept::sqlite {
namespace {

constexpr int k_open = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// How many of this process's descriptors are open on the file.
int descriptors_of(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path)
      ++count;
  }
  return count;
}

Connection open(const std::string& path) {
  auto connection = Connection::open(path, k_open);
  EXPECT_TRUE(connection) << connection.error().display();
  return std::move(*connection);
}

TEST(StatementCache, LendsResetStatementsWithoutTheirValues) {
  testing_support::TempDir dir;
  const std::string path = dir.file("cache.db");
  auto connection = open(path);
  ASSERT_TRUE(connection.execute("CREATE TABLE t (a TEXT NOT NULL, b INTEGER)"));
  constexpr std::string_view insert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  ASSERT_TRUE(connection.run_cached(insert, "one", 1));
  ASSERT_TRUE(connection.run_cached(insert, "two", 2));
  {
    // A use that binds nothing finds no value of the use before: the NOT NULL column refuses it.
    auto statement = connection.cached(insert);
    ASSERT_TRUE(statement);
    EXPECT_FALSE((*statement)->run());
  }

  // A query left with a row pending holds the file's read lock until it is reset; given back, it
  // holds nothing, so another connection can write (the file is in rollback mode, where a reader
  // blocks writers).
  constexpr std::string_view select = "SELECT a FROM t ORDER BY b";
  {
    auto statement = connection.cached(select);
    ASSERT_TRUE(statement);
    ASSERT_TRUE(*(*statement)->step());
    // The same text again while the first is out: a statement of its own, which starts over.
    auto again = connection.cached(select);
    ASSERT_TRUE(again);
    ASSERT_TRUE(*(*again)->step());
    EXPECT_EQ(*(*again)->row().text(0), "one");
    ASSERT_TRUE(*(*statement)->step());
    EXPECT_EQ(*(*statement)->row().text(0), "two");
  }
  auto other = open(path);
  ASSERT_TRUE(other.execute("PRAGMA busy_timeout = 0"));
  EXPECT_TRUE(other.execute("INSERT INTO t (a, b) VALUES ('three', 3)"));
  {
    auto statement = connection.cached(select);
    ASSERT_TRUE(statement);
    int rows = 0;
    while (*(*statement)->step())
      ++rows;
    EXPECT_EQ(rows, 3);
  }

  // Closing the connection finalises what it keeps: a connection closed with statements left
  // open would stay open, and its file with it, until they were finalised.
  EXPECT_EQ(descriptors_of(path), 2);
  connection = Connection();
  EXPECT_EQ(descriptors_of(path), 1);
}

}  // namespace
}  // namespace zept::sqlite
