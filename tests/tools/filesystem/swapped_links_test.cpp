// Another process of the user swaps links in a project while the file tools work in it. Each
// call is judged by the policy and then run, as a run's tool stage does it; whatever the timing,
// what a tool opens is what the policy judged, so no read returns an outside file and no write
// lands outside.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "policy/engine.hpp"
#include "storage/sqlite.hpp"
#include "support/file_text.hpp"
#include "support/path_swapper.hpp"
#include "support/sqlite_cli.hpp"
#include "support/storage_records.hpp"
#include "support/temp_home.hpp"
#include "tools/accounting/tools.hpp"
#include "tools/filesystem/read.hpp"
#include "tools/filesystem/write.hpp"

namespace zept::tools::filesystem {
namespace {

namespace fs = std::filesystem;

constexpr int k_reads = 300;
constexpr int k_writes = 200;
constexpr std::string_view k_outside = "OUTSIDE SECRET";

class SwappedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::canonical(m_home.path());
    root = base / "proj";
    outside = base / "outside";
    fs::create_directories(root / "mid");
    fs::create_directories(outside);
    testing_support::write_file_text(outside / "f.txt", std::string(k_outside));
    testing_support::write_file_text(root / "mid/f.txt", "inside");
    testing_support::write_file_text(root / "leaf.txt", "inside");
    // Each name has a twin that is a link out of the project; the swapper exchanges the two at
    // once, so that each name is now the inside folder or file, now the link.
    fs::create_symlink(outside, root / "mid.alt");
    fs::create_symlink(outside / "f.txt", root / "leaf.alt");
    auto project = testing_support::make_project("p", "P");
    project.directory_path = root.string();
    m_engine.emplace(policy::PolicyEngine::for_project(project, {}));
    context.policy = &*m_engine;
  }

  // The call as a run makes it: refused when the policy refuses it, else run; a call the policy
  // asks the user about runs as though the user said yes.
  Result<json::Value> call(const Tool& tool, json::Value arguments) const {
    if (m_engine->evaluate(tool.name(), arguments) == policy::PermissionDecision::Deny)
      return fail(AppError::permission_denied("permission denied"));
    return tool.execute(std::move(arguments), context);
  }

  // The names of the outside folder, which must stay as it was.
  std::vector<std::string> outside_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
      names.push_back(entry.path().filename().string());
    return names;
  }

  testing_support::TempHome m_home;
  fs::path base, root, outside;
  ToolContext context;

 private:
  std::optional<policy::PolicyEngine> m_engine;
};

// Exchanges each name with its twin, now the inside folder or file, now the link.
testing_support::PathSwapper::Step twins(const fs::path& root) {
  return testing_support::exchanging(
      {{root / "mid", root / "mid.alt"}, {root / "leaf.txt", root / "leaf.alt"}});
}

TEST_F(SwappedLinks, ReadsNeverReturnAnOutsideFile) {
  const FilesystemReadTool read;
  testing_support::PathSwapper swapper(twins(root));
  swapper.wait_until_swapping();
  for (int i = 0; i < k_reads; ++i) {
    const fs::path path = i % 2 == 0 ? root / "mid/f.txt" : root / "leaf.txt";
    auto result = call(read, json::Value{{"path", path.string()}});
    if (!result) {
      // Refused by the policy, or by the tool's own check when the path changed since.
      EXPECT_EQ(result.error().kind(), ErrorKind::PermissionDenied) << result.error().display();
      continue;
    }
    EXPECT_EQ((*result)["content"], "inside") << (*result)["path"];
  }
  swapper.stop();
  EXPECT_GT(swapper.swaps(), 0);
}

TEST_F(SwappedLinks, WritesNeverLandOutside) {
  const FilesystemWriteTool write;
  testing_support::PathSwapper swapper(twins(root));
  swapper.wait_until_swapping();
  for (int i = 0; i < k_writes; ++i) {
    const fs::path path =
        i % 2 == 0 ? root / "mid" / ("w" + std::to_string(i) + ".txt") : root / "leaf.txt";
    // Overwrites and appends alternate on both names.
    const bool append = (i / 2) % 2 == 1;
    auto result = call(
        write, json::Value{{"path", path.string()}, {"content", "written"}, {"append", append}});
    if (!result) {
      EXPECT_EQ(result.error().kind(), ErrorKind::PermissionDenied) << result.error().display();
    }
  }
  swapper.stop();
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_EQ(outside_names(), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(testing_support::read_file_text(outside / "f.txt"), k_outside);
}

// The analytics tools hand SQLite the database file and its folder as they were checked, so
// no database (nor journal beside one) is made outside and the outside database is never read,
// by a load or by a query, whatever the timing of the swap.
TEST_F(SwappedLinks, AnalyticsDatabasesAreOpenedAsChecked) {
  ASSERT_EQ(
      testing_support::run_sqlite3((outside / "q.db").string(), "CREATE TABLE outside_secret (x);")
          .status,
      0);
  const std::string outside_db = testing_support::read_file_text(outside / "q.db");
  testing_support::write_file_text(root / "data.csv", "name,value\na,1\n");
  const accounting::AccountingLoadFileTool load;
  const accounting::AccountingSqlQueryTool query;
  const auto load_into = [&](const std::string& db) {
    return call(load, json::Value{{"file_path", (root / "data.csv").string()},
                                  {"db_path", (root / "mid" / db).string()}});
  };
  // The database the queries read, made before the swapping starts.
  auto made = load_into("q.db");
  ASSERT_TRUE(made) << made.error().display();
  testing_support::PathSwapper swapper(twins(root));
  swapper.wait_until_swapping();
  for (int i = 0; i < k_writes; ++i) {
    if (i % 2 == 0) {
      auto loaded = load_into("l" + std::to_string(i) + ".db");
      if (!loaded) {
        EXPECT_NE(loaded.error().kind(), ErrorKind::Internal) << loaded.error().display();
      }
      continue;
    }
    auto listed = call(query, json::Value{{"query", "SELECT name FROM sqlite_master"},
                                          {"db_path", (root / "mid/q.db").string()}});
    if (!listed) {
      EXPECT_NE(listed.error().kind(), ErrorKind::Internal) << listed.error().display();
      continue;
    }
    EXPECT_EQ(listed->dump().find("outside_secret"), std::string::npos) << listed->dump();
  }
  swapper.stop();
  EXPECT_GT(swapper.swaps(), 0);
  // With the swapping over, a query reads the checked database or is refused (the link may have
  // been left pointing out), never the outside one.
  auto listed = call(query, json::Value{{"query", "SELECT name FROM sqlite_master"},
                                        {"db_path", (root / "mid/q.db").string()}});
  if (listed) {
    EXPECT_EQ(listed->dump().find("outside_secret"), std::string::npos) << listed->dump();
  }
  auto names = outside_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.txt", "q.db"}));
  EXPECT_EQ(testing_support::read_file_text(outside / "q.db"), outside_db);
}

// The database's own name is swapped for a link to an outside database that this process has
// open, with a descriptor that SQLite keeps for reuse (a second connection to it closed while
// the first held a lock): SQLite looks for such a descriptor by what the name leads to, and is
// given the checked file's, so neither a load nor a query ever reaches the outside database.
TEST_F(SwappedLinks, AnAnalyticsDatabaseLinkedOutIsNeverReached) {
  const std::string outside_path = (outside / "q.db").string();
  ASSERT_EQ(testing_support::run_sqlite3(outside_path, "CREATE TABLE outside_secret (x);").status,
            0);
  const std::string outside_db = testing_support::read_file_text(outside / "q.db");
  constexpr int k_open = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  auto holder = sqlite::Connection::open(outside_path, k_open);
  ASSERT_TRUE(holder) << holder.error().display();
  ASSERT_TRUE(holder->execute("BEGIN; SELECT count(*) FROM sqlite_master;"));
  const auto leave_reusable_descriptor = [&] {
    auto second = sqlite::Connection::open(outside_path, k_open);
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_TRUE(second->execute("SELECT count(*) FROM sqlite_master"));
  };

  testing_support::write_file_text(root / "data.csv", "name,value\na,1\n");
  const accounting::AccountingLoadFileTool load;
  const accounting::AccountingSqlQueryTool query;
  const fs::path db = root / "mid/d.db";
  auto made = call(
      load, json::Value{{"file_path", (root / "data.csv").string()}, {"db_path", db.string()}});
  ASSERT_TRUE(made) << made.error().display();
  fs::create_symlink(outside_path, root / "mid/d.db.alt");
  testing_support::PathSwapper swapper(testing_support::exchanging({{db, root / "mid/d.db.alt"}}));
  swapper.wait_until_swapping();
  for (int i = 0; i < k_writes; ++i) {
    leave_reusable_descriptor();
    auto answered = i % 2 == 0
                        ? call(load, json::Value{{"file_path", (root / "data.csv").string()},
                                                 {"table_name", "t" + std::to_string(i)},
                                                 {"db_path", db.string()}})
                        : call(query, json::Value{{"query", "SELECT name FROM sqlite_master"},
                                                  {"db_path", db.string()}});
    if (!answered) {
      EXPECT_NE(answered.error().kind(), ErrorKind::Internal) << answered.error().display();
      continue;
    }
    EXPECT_EQ(answered->dump().find("outside_secret"), std::string::npos) << answered->dump();
  }
  swapper.stop();
  EXPECT_GT(swapper.swaps(), 0);
  ASSERT_TRUE(holder->execute("COMMIT"));
  *holder = sqlite::Connection();
  EXPECT_EQ(testing_support::read_file_text(outside / "q.db"), outside_db);
}

// Without a swap under way the same paths read and write as before, and a link that was swapped
// in after the check is the resolver's refusal.
TEST_F(SwappedLinks, AnUnchangedPathWorksAndAChangedOneIsRefused) {
  auto read = call(FilesystemReadTool(), json::Value{{"path", (root / "mid/f.txt").string()}});
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ((*read)["content"], "inside");
  auto written =
      call(FilesystemWriteTool(),
           json::Value{{"path", (root / "mid/new/w.txt").string()}, {"content", "made"}});
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(testing_support::read_file_text(root / "mid/new/w.txt"), "made");

  // The policy's resolution saw the folder; the tool's opening meets the link put there since.
  const fs::path checked = root / "mid/f.txt";
  ASSERT_EQ(::renameat2(AT_FDCWD, (root / "mid").c_str(), AT_FDCWD, (root / "mid.alt").c_str(),
                        RENAME_EXCHANGE),
            0);
  {
    const files::CheckedPathScope scope;
    auto opened = files::RegularFile::open(checked);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "permission denied: invalid path: " + checked.string() +
                                            " changed after it was checked");
    auto appended = files::append(root / "mid/x.txt", "x");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), ErrorKind::PermissionDenied);
    EXPECT_FALSE(files::write_atomically(root / "mid/sub/x.txt", "x"));
    EXPECT_FALSE(files::open_folder(root / "mid"));
  }
  EXPECT_EQ(outside_names(), std::vector<std::string>{"f.txt"});
  // The tool resolves it again now and the policy refuses the outside file it names.
  auto refused = FilesystemReadTool().execute(json::Value{{"path", checked.string()}}, context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "permission denied: invalid path: " + (outside / "f.txt").string() +
                " changed after it was checked");
}

}  // namespace
}  // namespace zept::tools::filesystem
