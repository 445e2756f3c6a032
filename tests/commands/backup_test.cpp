// backup_database and restore_database against the real database file, with files written and
// checked by the sqlite3 command line.

#include "commands/backup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "memory/store.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/path_swapper.hpp"
#include "support/run_shell.hpp"
#include "support/schema_fixtures.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;
using testing_support::run_sqlite3;

// Runs the backup and restore commands against a real database in a temporary home, with the
// sqlite3 command line as an independent writer and reader. SetUp leaves one conversation, c1
// titled "Kept", in the live file. From there a test copies the file, changes either side from
// outside, restores, and compares what the application lists with what the command line reads.
// Refused or failed restores are checked by comparing full dumps of the live file taken before and
// after.
class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    live(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "('c1', 'Kept', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');");
  }

  // Runs statements on the live file through the command line; a failure fails the test.
  std::string live(const std::string& script) {
    // EXPECT is used because an ASSERT macro cannot return from a function that has a result; the
    // test goes on and the failure shows the command's output.
    auto result = run_sqlite3(m_home.database_path(), script);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // The dump is the schema and rows as SQL text, so two equal dumps mean equal content even if the
  // bytes of the file differ.
  std::string dump() { return live(".dump\n"); }

  testing_support::Answer backup(const std::string& target) {
    auto payload = json::Value::object();
    payload["targetPath"] = target;
    return invoke_command(m_state.get(), "backup_database", payload, std::chrono::minutes(5));
  }
  testing_support::Answer restore(const std::string& source) {
    auto payload = json::Value::object();
    payload["sourcePath"] = source;
    return invoke_command(m_state.get(), "restore_database", payload, std::chrono::minutes(5));
  }
  // This is the raw JSON answer, read through the application's own connection. Tests search it
  // for titles, so it also shows whether that connection still works after a restore.
  std::string conversation_titles() {
    return ok_of(invoke_command(m_state.get(), "list_conversations"));
  }
  // The folder is absent until a restore saves the data it replaces, which the test of bad backup
  // files relies on.
  fs::path backups_folder() const { return m_home.data_dir() / "backups"; }

  // Members are built in this order and destroyed in reverse: the temporary home exists before
  // SetUp opens the state, and the state is gone before the folders it uses are.
  testing_support::TempHome m_home;
  testing_support::TempDir m_files;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(BackupRestore, ARestoredBackupBringsBackWhatWasDeleted) {
  const std::string target = m_files.file("zept-backup.sqlite");
  // A successful backup answers with the target path as a JSON string.
  EXPECT_EQ(ok_of(backup(target)), json::quote(target));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask keeps the nine permission bits; 0600 means that the owner alone can read and write
  // the copy.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(run_sqlite3(target, "SELECT title FROM conversations;").output, "Kept\n");

  // The live file now departs from the backup in both directions, one row removed and one added. A
  // restore that merged the two files instead of replacing the content would leave "Later" behind.
  EXPECT_EQ(ok_of(invoke_command(m_state.get(), "delete_conversation",
                                 json::parse_text(R"({"conversationId": "c1"})").value())),
            "true");
  live(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "('c2', 'Later', '2026-01-02T00:00:00+00:00', '2026-01-02T00:00:00+00:00');");
  EXPECT_EQ(ok_of(restore(target)), "true");

  // The shared connection reads the restored file: the deleted conversation is back.
  const std::string listed = conversation_titles();
  // The quotes are part of the searched text, so the whole title must match and not a piece of a
  // longer string.
  EXPECT_NE(listed.find("\"Kept\""), std::string::npos) << listed;
  EXPECT_EQ(listed.find("\"Later\""), std::string::npos) << listed;
  // What the restore replaced is kept, privately.
  ASSERT_TRUE(fs::exists(backups_folder()));
  EXPECT_EQ(fs::status(backups_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  int saved = 0;
  for (const auto& entry : fs::directory_iterator(backups_folder())) {
    ++saved;
    EXPECT_TRUE(entry.path().filename().string().starts_with("pre-restore-"));
    // The saved copy shows the state just before the restore: c1 was already deleted and c2 added,
    // so "Later" is the one title.
    EXPECT_EQ(run_sqlite3(entry.path().string(), "SELECT title FROM conversations;").output,
              "Later\n");
  }
  EXPECT_EQ(saved, 1);
}

// The memory search answers from the restored file, not from the copy of the replaced file's
// memories that this process had read.
TEST_F(BackupRestore, MemoriesFoundAfterARestoreAreTheRestoredOnes) {
  auto& memory = *m_state->memory;
  // The memories go in through the application's store, not the command line, so that the running
  // process knows them.
  ASSERT_TRUE(memory.store("kept", json::Value("quarterly revenue kept")));
  const std::string target = m_files.file("zept-backup.sqlite");
  EXPECT_EQ(ok_of(backup(target)), json::quote(target));
  ASSERT_TRUE(memory.store("later", json::Value("quarterly revenue later")));
  // Collecting the keys in a set leaves the ranking of the hits out of the comparison.
  const auto keys = [&] {
    std::set<std::string> found;
    auto hits = memory.search("quarterly revenue", 10, 0.0F);
    EXPECT_TRUE(hits) << hits.error().display();
    if (hits) {
      for (const auto& hit : *hits)
        found.insert(hit.key);
    }
    return found;
  };
  // This search must come before the restore: it makes the process hold both memories, and without
  // it the last check could not reveal a stale copy.
  EXPECT_EQ(keys(), (std::set<std::string>{"kept", "later"}));
  EXPECT_EQ(ok_of(restore(target)), "true");
  EXPECT_EQ(keys(), std::set<std::string>{"kept"});
}

// Every copy is one file that stands on its own: opening it later, also only to read it as a
// restore does, leaves no journal files beside it.
TEST_F(BackupRestore, EveryCopyIsOneFile) {
  // Every name in the folder is returned, so a leftover "-wal", "-shm" or "-journal" file makes
  // the comparisons below fail.
  auto names_in = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::string target = m_files.file("zept-backup.sqlite");
  EXPECT_EQ(ok_of(backup(target)), json::quote(target));
  EXPECT_EQ(ok_of(restore(target)), "true");
  EXPECT_EQ(names_in(m_files.path()), std::set<std::string>{"zept-backup.sqlite"});
  // This has to be an ASSERT, since the next line dereferences the first element of the set.
  ASSERT_EQ(names_in(backups_folder()).size(), 1u);
  const fs::path first = backups_folder() / *names_in(backups_folder()).begin();

  // Undoing the restore reads the copy it kept.
  EXPECT_EQ(ok_of(restore(first.string())), "true");
  const auto kept = names_in(backups_folder());
  // One copy came from the first restore and one from undoing it. Both hold "Kept", because the
  // live data was the same before each of them.
  EXPECT_EQ(kept.size(), 2u);
  for (const auto& name : kept) {
    EXPECT_TRUE(name.starts_with("pre-restore-") && name.ends_with(".sqlite")) << name;
    const std::string path = (backups_folder() / name).string();
    // The shell is used for the -readonly option, and 2>&1 puts an error message into the compared
    // text, so a copy that cannot be read this way fails here.
    EXPECT_EQ(testing_support::run_shell("sqlite3 -readonly '" + path +
                                         "' 'SELECT title FROM conversations;' 2>&1"),
              "Kept\n");
  }
  EXPECT_EQ(names_in(backups_folder()), kept);
  // "delete" is SQLite's rollback-journal mode. Write-ahead-log mode is recorded in the file
  // itself, and then even a reader may need side files next to it.
  EXPECT_EQ(
      testing_support::run_shell("sqlite3 -readonly '" + target + "' 'PRAGMA journal_mode;' 2>&1"),
      "delete\n");
  EXPECT_EQ(names_in(m_files.path()), std::set<std::string>{"zept-backup.sqlite"});
  // The live file keeps its write-ahead log.
  EXPECT_EQ(live("PRAGMA journal_mode;"), "wal\n");

  // A copy in write-ahead-log mode, as another program or an older version made it, is read
  // without leaving its log files behind.
  EXPECT_EQ(run_sqlite3(target, "PRAGMA journal_mode = WAL;").output, "wal\n");
  EXPECT_EQ(ok_of(restore(target)), "true");
  EXPECT_EQ(names_in(m_files.path()), std::set<std::string>{"zept-backup.sqlite"});
  // Three restores in this test make three saved copies.
  EXPECT_EQ(names_in(backups_folder()).size(), 3u);
}

TEST_F(BackupRestore, BadBackupFilesLeaveTheLiveDatabaseUnchanged) {
  const std::string empty = m_files.file("empty.sqlite");
  // SQLite accepts a file of zero bytes as an empty database, so this case is refused for having
  // no tables and not for its format.
  std::ofstream(empty).close();
  const std::string text = m_files.file("notes.txt");
  testing_support::write_file_text(text, std::string(4096, 'x'));
  const std::string damaged = m_files.file("damaged.sqlite");
  // The page size is set before the first table, when it still takes effect, so the offsets below
  // fall on page boundaries. 2000 rows of 100 characters give about 200 KB in the table alone,
  // well beyond the overwritten part.
  ASSERT_EQ(run_sqlite3(damaged,
                        "PRAGMA page_size = 4096; CREATE TABLE t (a TEXT);"
                        "CREATE INDEX t_a ON t(a);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 2000) INSERT INTO t SELECT printf('%0100d', i) FROM n;")
                .status,
            0);
  {
    // Overwrite the third page and beyond in the middle of the file with garbage.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Writing starts at byte 12288 and covers 16384 bytes, four whole pages. The first page, with
    // the file header and the schema, stays intact, so the file still opens and the damage is left
    // for the integrity check to find.
    file.seekp(4096 * 3);
    file << std::string(4096 * 4, '\x5a');
  }
  struct Case {
    std::string path;
    std::string error;
  };
  // The expected texts are compared as prefixes, because the integrity error goes on with details
  // of the damage.
  const Case cases[] = {
      {m_files.file("missing.sqlite"), "not found: backup file " + m_files.file("missing.sqlite")},
      {empty, "validation error: Backup file contains no SQLite tables"},
      {text, "storage error: file is not a database"},
      {damaged, "validation error: Backup file failed the integrity check: "},
  };
  const std::string before = dump();
  for (const auto& c : cases) {
    const std::string error = error_of(restore(c.path));
    EXPECT_TRUE(error.starts_with(c.error)) << c.path << ": " << error;
    EXPECT_EQ(dump(), before) << c.path;
  }
  // The refusals come before the step that saves the current data, so not even the folder for
  // saved copies was made.
  EXPECT_FALSE(fs::exists(backups_folder()));
}

TEST_F(BackupRestore, ABackupNeverGoesOntoTheLiveFileOrIntoAMissingFolder) {
  const fs::path data = m_home.data_dir();
  // The second target spells the live path with ".." and ".", so comparing plain text would miss
  // it. The "-wal" and "-shm" names belong to the open database, and overwriting them would harm
  // it as much as overwriting the main file.
  for (const std::string& target :
       {m_home.database_path(), (data / ".." / ".zept" / "." / "zept.db").string(),
        m_home.database_path() + "-wal", m_home.database_path() + "-shm"}) {
    EXPECT_EQ(error_of(backup(target)), "validation error: backup target is the live database")
        << target;
  }
  const std::string missing = m_files.file("no-such-folder") + "/backup.sqlite";
  const std::string error = error_of(backup(missing));
  EXPECT_TRUE(error.starts_with("storage error: ")) << error;
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(m_files.path() / "no-such-folder"));
  // The failed backup leaves neither the missing folder nor a temporary file behind.
  EXPECT_TRUE(fs::is_empty(m_files.path()));
}

// Another process swaps the target's folder with a link to the application's folder while
// backups named like the live file are made: each copy lands in the folder the target named when
// its backup began, or is refused (as the live file, or as a file that SQLite could not open
// through no link), never over the live database.
TEST_F(BackupRestore, ASwappedTargetFolderNeverPutsTheCopyOverTheLiveFile) {
  // The target keeps the live file's name, zept.db, so while the link stands in for this folder
  // the same path leads to the live database.
  const fs::path folder = m_files.path() / "dl";
  fs::create_directories(folder);
  fs::create_directory_symlink(m_home.data_dir(), m_files.path() / "dl.swap");
  const auto data_names = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_home.data_dir()))
      names.insert(entry.path().filename().string());
    return names;
  };
  const auto names_before = data_names();
  struct stat before {};
  // The inode is noted because a copy renamed over the live file would leave the path in place but
  // change the inode.
  ASSERT_EQ(::stat(m_home.database_path().c_str(), &before), 0);
  {
    testing_support::PathSwapper swapper(
        testing_support::exchanging({{folder, m_files.path() / "dl.swap"}}));
    for (int i = 0; i < 50; ++i) {
      // error_of gives a text starting with "<ok: " when the command succeeded, so one string
      // covers both a finished copy and a refusal.
      const std::string answer = error_of(backup((folder / "zept.db").string()));
      EXPECT_TRUE(answer.starts_with("<ok: ") || answer.starts_with("storage error: ") ||
                  answer == "validation error: backup target is the live database")
          << answer;
    }
    swapper.stop();
    // Without at least one swap the loop would have tested an ordinary folder.
    EXPECT_GT(swapper.swaps(), 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(m_home.database_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Equal names show that neither a copy nor a temporary file stayed in the application's folder.
  EXPECT_EQ(data_names(), names_before);
  EXPECT_EQ(live("SELECT title FROM conversations;"), "Kept\n");
}

TEST_F(BackupRestore, TheTargetIsUsedAndAnsweredExactlyAsReceived) {
  // Blanks and a leading "~" are file-name characters here, relative to the current folder.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is put back right after the command and
  // before the answer is checked.
  fs::current_path(m_files.path());
  fs::create_directory(m_files.path() / "~");
  const std::string target = "~/ my backup.sqlite ";
  const auto answer = backup(target);
  fs::current_path(previous);
  EXPECT_EQ(ok_of(answer), json::quote(target));
  EXPECT_TRUE(fs::exists(m_files.path() / "~" / " my backup.sqlite "));

  // A name that reads like a URI is a file name too: no SQLite option comes from the path.
  const std::string uri_like = "file:foreign.db?mode=memory";
  // The command line gets an absolute path, which does not begin with "file:", so a real file with
  // this odd name is created.
  ASSERT_EQ(run_sqlite3((m_files.path() / uri_like).string(),
                        "CREATE TABLE birds (name TEXT); INSERT INTO birds VALUES ('wren');")
                .status,
            0);
  fs::current_path(m_files.path());
  const auto restored = restore(uri_like);
  fs::current_path(previous);
  EXPECT_EQ(ok_of(restored), "true");
  // Read as a URI, the name would have opened an empty in-memory database; the row "wren" proves
  // that the file on disk was the source.
  EXPECT_EQ(live("SELECT name FROM birds;"), "wren\n");

  // An existing database file is replaced by the copy.
  const std::string existing = m_files.file("existing.sqlite");
  ASSERT_EQ(run_sqlite3(existing, "CREATE TABLE other (x); INSERT INTO other VALUES (1);").status,
            0);
  EXPECT_EQ(ok_of(backup(existing)), json::quote(existing));
  // An empty result shows that the old content of the target was replaced and not merged with the
  // copy.
  EXPECT_EQ(run_sqlite3(existing, "SELECT name FROM sqlite_master WHERE name = 'other';").output,
            "");
}

TEST_F(BackupRestore, AForeignOrOlderFileComesUpToTheCurrentSchema) {
  const std::string foreign = m_files.file("foreign.db");
  ASSERT_EQ(run_sqlite3(foreign,
                        "CREATE TABLE birds (name TEXT); "
                        "INSERT INTO birds VALUES ('wren'), ('robin');")
                .status,
            0);
  EXPECT_EQ(ok_of(restore(foreign)), "true");
  EXPECT_EQ(live("SELECT name FROM birds ORDER BY name;"), "robin\nwren\n");
  // The foreign file had no such table, yet it ends with the same 11 rows as the version 1 file
  // further down.
  EXPECT_EQ(live("SELECT count(*) FROM _schema_migrations;"), "11\n");
  EXPECT_EQ(live("SELECT count(*) FROM agents WHERE id IN ('assistant-agent', 'accounting-agent',"
                 " 'content-agent', 'data-analyst-agent', 'research-agent');"),
            "5\n");
  // Conversation c1 belonged to the replaced database; the foreign file brought none.
  EXPECT_EQ(live("SELECT count(*) FROM conversations;"), "0\n");

  const std::string older = m_files.file("older.db");
  ASSERT_EQ(run_sqlite3(older, std::string(testing_support::k_version1_tables)).status, 0);
  EXPECT_EQ(ok_of(restore(older)), "true");
  EXPECT_EQ(live("SELECT count(*) FROM _schema_migrations;"), "11\n");
  EXPECT_EQ(live("SELECT name FROM agents WHERE id = 'old-agent';"), "Old\n");
  // The table from the first restore is gone, so a restore replaces the whole content and does not
  // add to it.
  EXPECT_EQ(live("SELECT count(*) FROM sqlite_master WHERE name = 'birds';"), "0\n");
  // Each restore kept what it replaced.
  int saved = 0;
  for (const auto& entry : fs::directory_iterator(backups_folder())) {
    (void)entry;
    ++saved;
  }
  EXPECT_EQ(saved, 2);
}

TEST_F(BackupRestore, ARestoreWhoseSeedingFailsPutsTheDataBack) {
  const std::string source = m_files.file("trap.sqlite");
  EXPECT_EQ(ok_of(backup(source)), json::quote(source));
  // A built-in agent is missing, so that the seeding after the restore must write it.
  ASSERT_EQ(run_sqlite3(source,
                        "DELETE FROM agents WHERE id = 'research-agent'; "
                        "CREATE TRIGGER no_agents BEFORE INSERT ON agents BEGIN "
                        "SELECT RAISE(ABORT, 'agents are frozen'); END;")
                .status,
            0);
  // This row exists in the live file and not in the source, so the dump comparison can tell data
  // that was put back from data that was restored.
  live(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "('c3', 'After the backup', '2026-01-03T00:00:00+00:00', '2026-01-03T00:00:00+00:00');");
  const std::string before = dump();
  EXPECT_EQ(error_of(restore(source)), "storage error: agents are frozen");
  EXPECT_EQ(dump(), before);
  const std::string listed = conversation_titles();
  EXPECT_NE(listed.find("After the backup"), std::string::npos) << listed;
}

TEST_F(BackupRestore, ARestoreIsRefusedWhileRunsAreActive) {
  const std::string source = m_files.file("copy.sqlite");
  EXPECT_EQ(ok_of(backup(source)), json::quote(source));
  // The refusal counts registered runs, here one, and names the count in its message.
  auto token = m_state->register_run("run-1");
  EXPECT_EQ(error_of(restore(source)),
            "validation error: cannot restore while 1 agent run(s) are active");
  m_state->unregister_run("run-1");
  // The same file is accepted once the run is gone, so the run was the reason for the refusal.
  EXPECT_EQ(ok_of(restore(source)), "true");
}

TEST_F(BackupRestore, ALockedLiveFileEndsTheCopyAfterTheWaitLimit) {
  const std::string source = m_files.file("copy.sqlite");
  EXPECT_EQ(ok_of(backup(source)), json::quote(source));
  // The command line holds the live file's write lock until its input ends.
  const std::string ready = m_files.file("locked");
  // The pipe feeds the input of sqlite3. While it stays open the program waits for more commands
  // with its transaction unfinished, which keeps the lock held.
  FILE* holder = popen(("sqlite3 '" + m_home.database_path() + "' >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  // The word "locked" reaches the ready file after BEGIN and INSERT have run, and switching the
  // output back closes that file. Its appearance therefore tells the test that the lock is taken.
  std::fputs(("BEGIN EXCLUSIVE;\nINSERT INTO settings (key, value_json) VALUES ('lock', '1');\n"
              ".output " +
              ready + "\nSELECT 'locked';\n.output stdout\n")
                 .c_str(),
             holder);
  // Without the flush the commands could stay in this process's buffer, and the loop below would
  // wait out its 60 seconds.
  std::fflush(holder);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing_support::read_file_text(ready).find("locked") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop may also have ended at its deadline, so the condition is checked once more.
  ASSERT_NE(testing_support::read_file_text(ready).find("locked"), std::string::npos);

  // The copier is called directly to give it a limit of one second, which comes back in the error
  // text as "1 s".
  const auto outcome = DatabaseCopier(std::chrono::seconds(1)).restore(*m_state, source);
  // The pipe is closed before the ASSERT, which may leave the test early. End of input ends
  // sqlite3, and its uncommitted insert is rolled back.
  pclose(holder);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "storage error: database is busy (gave up after 1 s)");
  // The shared connection is back and works once the lock is gone.
  const auto answer_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string listed;
  // The query is repeated until the title appears or 60 seconds pass, so a first answer that still
  // fails does not end the test.
  do {
    listed = conversation_titles();
  } while (listed.find("Kept") == std::string::npos &&
           std::chrono::steady_clock::now() < answer_deadline);
  EXPECT_NE(listed.find("\"Kept\""), std::string::npos) << listed;
}

TEST_F(BackupRestore, ASourceOfAnotherPageSizeFailsAndChangesNothing) {
  const std::string source = m_files.file("large-pages.db");
  // The page size must come before the first table to take effect. The file is otherwise valid and
  // has a table, unlike the files in the test of bad backups.
  ASSERT_EQ(run_sqlite3(source,
                        "PRAGMA page_size = 8192; CREATE TABLE t (x); "
                        "INSERT INTO t VALUES (1);")
                .status,
            0);
  const std::string before = dump();
  EXPECT_TRUE(error_of(restore(source)).starts_with("storage error: "));
  EXPECT_EQ(dump(), before);
  // The dump is read by another process; this query shows that the application's own connection
  // works as well.
  EXPECT_NE(conversation_titles().find("\"Kept\""), std::string::npos);
}

TEST_F(BackupRestore, ABackupReadsTheFileWhileAnotherProcessHasItOpen) {
  // A second program, the browser bridge, opens the same database and keeps it open.
  int out[2];
  // The pipe carries the child's standard output, so the test can wait for the line it prints when
  // it serves.
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The argument array takes pointers to non-const characters, so the strings are kept in writable
  // arrays.
  char binary[] = ZEPT_BINARY;
  char serve[] = "--serve";
  char* arguments[] = {binary, serve, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary, &actions, nullptr, arguments, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waiting in steps of at most one second lets the loop check its deadline even if the child
  // prints nothing.
  while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 1000) <= 0)
      continue;
    char buffer[256];
    const ssize_t count = ::read(out[0], buffer, sizeof buffer);
    // Zero means end of file. It can arrive because the parent closed its own write end, so a
    // child that exits early ends the loop instead of using up the full minute.
    if (count <= 0)
      break;
    printed.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_NE(printed.find("http://127.0.0.1:"), std::string::npos) << printed;

  // A change committed while both processes hold the file, still in the write-ahead log.
  live(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "('c9', 'While shared', '2026-01-09T00:00:00+00:00', '2026-01-09T00:00:00+00:00');");
  const std::string target = m_files.file("shared.sqlite");
  // The child is stopped after this call, so the backup runs while both processes hold the
  // database.
  EXPECT_EQ(ok_of(backup(target)), json::quote(target));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  // "While shared" was still in the write-ahead log, so copying the bytes of the main file alone
  // could have missed it.
  EXPECT_EQ(run_sqlite3(target, "SELECT title FROM conversations ORDER BY id;").output,
            "Kept\nWhile shared\n");
}

}  // namespace
}  // namespace zept::commands::backup
