// A database handed to SQLite as an open file in an open folder: SQLite reads and writes that
// file, whatever the name leads to by now, and keeps its write-ahead log and index beside it in
// that folder, shared with other programs (the real sqlite3 command line) as the log mode needs.

#include "storage/lent_database.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::sqlite {
namespace {

namespace fs = std::filesystem;

constexpr int k_read_write = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// A descriptor closed at the end of the test.
struct Opened {
  explicit Opened(int descriptor) : fd(descriptor) { EXPECT_GE(fd, 0); }
  ~Opened() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd;
};

std::string first_text(Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << statement.error().display();
  if (!statement)
    return "";
  auto row = statement->step();
  EXPECT_TRUE(row && *row);
  if (!row || !*row)
    return "";
  // A number as its text.
  return std::string(statement->row().raw_bytes(0));
}

class SqliteLentDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_path = m_dir.path() / "db";
    fs::create_directories(folder_path);
    path = (folder_path / "q.db").string();
  }

  // The file, opened here and given to the connection, in the folder opened here.
  Result<LentDatabase> open_lent(int file_flags = O_RDWR) {
    folder.emplace(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return LentDatabase::open(folder->fd, "q.db", open_file(file_flags), k_read_write);
  }
  int open_file(int flags = O_RDWR) const { return ::open(path.c_str(), flags | O_CLOEXEC); }

  fs::path folder_path;
  std::string path;
  std::optional<Opened> folder;

 private:
  testing_support::TempDir m_dir;
};

// The name is taken by another database after the file was opened: the connection reads and
// writes the file it was handed, and the one now at the name stays as it was.
TEST_F(SqliteLentDatabase, UsesTheFileItWasHandedWhateverTheNameLeadsTo) {
  ASSERT_EQ(testing_support::run_sqlite3(path, "CREATE TABLE handed (x);").status, 0);
  const std::string other = (folder_path / "other.db").string();
  ASSERT_EQ(testing_support::run_sqlite3(other, "CREATE TABLE other_one (x);").status, 0);
  folder.emplace(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int file = open_file();
  fs::rename(path, folder_path / "moved.db");
  fs::create_symlink(other, path);

  {
    auto opened = LentDatabase::open(folder->fd, "q.db", file, k_read_write);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(first_text(opened->connection(), "SELECT name FROM sqlite_master"), "handed");
    ASSERT_TRUE(opened->connection().execute("INSERT INTO handed VALUES (1)"));
  }
  EXPECT_EQ(testing_support::run_sqlite3((folder_path / "moved.db").string(),
                                         "SELECT count(*) FROM handed;")
                .output,
            "1\n");
  EXPECT_EQ(testing_support::run_sqlite3(other, "SELECT name FROM sqlite_master;").output,
            "other_one\n");
  // The journal of the write was made and removed beside the handed file's name, never through
  // the link.
  EXPECT_FALSE(fs::exists(other + "-journal"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path + "-journal")));
}

// A database in write-ahead-log mode: the log and its index are the ones beside the file, which
// another program writes at the same time, so a read sees its latest commit.
TEST_F(SqliteLentDatabase, SharesTheLogOfADatabaseInLogModeWithAnotherProgram) {
  ASSERT_EQ(
      testing_support::run_sqlite3(path, "PRAGMA journal_mode = WAL; CREATE TABLE t (x);").status,
      0);
  auto lent = open_lent();
  ASSERT_TRUE(lent) << lent.error().display();
  Connection& connection = lent->connection();
  EXPECT_EQ(first_text(connection, "SELECT count(*) FROM t"), "0");
  // While this connection holds the database open, the other program's commit stays in the log.
  ASSERT_EQ(testing_support::run_sqlite3(path, "INSERT INTO t VALUES (1), (2);").status, 0);
  EXPECT_TRUE(fs::exists(path + "-wal"));
  EXPECT_EQ(first_text(connection, "SELECT count(*) FROM t"), "2");
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (3)"));
  EXPECT_EQ(testing_support::run_sqlite3(path, "SELECT count(*) FROM t;").output, "3\n");
  EXPECT_EQ(first_text(connection, "PRAGMA journal_mode"), "wal");
}

// A file handed for reading only is a read-only database; a name of a folder's other entries, an
// attached database and a path of more than one name are refused.
TEST_F(SqliteLentDatabase, KeepsToTheHandedFile) {
  ASSERT_EQ(testing_support::run_sqlite3(path, "CREATE TABLE t (x);").status, 0);
  {
    auto lent = open_lent(O_RDONLY);
    ASSERT_TRUE(lent) << lent.error().display();
    Connection& read_only = lent->connection();
    EXPECT_EQ(sqlite3_db_readonly(read_only.handle(), "main"), 1);
    EXPECT_EQ(first_text(read_only, "SELECT count(*) FROM t"), "0");
    auto written = read_only.execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "attempt to write a readonly database");
  }
  auto lent = open_lent();
  ASSERT_TRUE(lent) << lent.error().display();
  const std::string other = (folder_path / "other.db").string();
  ASSERT_EQ(testing_support::run_sqlite3(other, "CREATE TABLE other_one (x);").status, 0);
  EXPECT_FALSE(lent->connection().execute("ATTACH '" + other + "' AS other"));
  EXPECT_FALSE(lent->connection().execute("ATTACH 'file:" + other + "?vfs=unix' AS other"));
  EXPECT_FALSE(LentDatabase::open(folder->fd, "../db/q.db", open_file(), k_read_write));
  EXPECT_FALSE(LentDatabase::open(folder->fd, "..", open_file(), k_read_write));
}

}  // namespace
}  // namespace zept::sqlite
