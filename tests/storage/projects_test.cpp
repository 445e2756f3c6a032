/*
 * Tests projects, the index of their files, and what deleting a project does to the rows that
 * refer to it. Projects must exist before their files, as a file naming an unknown project is
 * refused. Replacing a file index and deleting a project each touch several rows, so both are also
 * tested with a failure part of the way through, after which the old state must be intact. Raw SQL
 * through cli() shows the stored columns and plants damaged values.
 */
#include "storage/db/projects.hpp"

#include <gtest/gtest.h>

#include "storage/db/conversations.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/runs.hpp"
#include "support/storage_fixture.hpp"
#include "support/storage_records.hpp"

namespace zept::storage::db::projects {
namespace {

using testing_support::at;
using testing_support::make_conversation;
using testing_support::make_project;
using testing_support::make_run;
using testing_support::StorageTest;

// Both times are at(0), so a test can give a later one and see which of them an upsert writes.
zept::models::ProjectFileRecord make_file(std::string id, std::string project,
                                          zept::models::ProjectFileZone zone, std::string path) {
  zept::models::ProjectFileRecord file;
  file.id = std::move(id);
  file.project_id = std::move(project);
  file.zone = zone;
  file.relative_path = std::move(path);
  file.size_bytes = 12;
  file.created_at = at(0);
  file.updated_at = at(0);
  return file;
}

class ProjectsTest : public StorageTest {};

TEST_F(ProjectsTest, RecordsRoundTripAndListNewestFirst) {
  auto full = make_project("a", "Full", 5);
  full.harness_scope = zept::models::HarnessScope::FullAccess;
  // This project has every permission on and the other has all of them off, so swapped or constant
  // columns would show in the query below.
  full.allow_internet = full.allow_os_filesystem = full.allow_shell = full.allow_mcp = true;
  full.token_budget_warning_threshold = 5000;
  full.cost_budget_usd_threshold = 1.5;
  ASSERT_TRUE(insert_project(db(), full));
  ASSERT_TRUE(insert_project(db(), make_project("b", "Plain", 9)));
  EXPECT_EQ(cli("SELECT harness_scope, allow_internet, allow_os_filesystem, allow_shell, "
                "allow_mcp, quote(token_budget_warning_threshold), "
                "quote(cost_budget_usd_threshold) FROM projects ORDER BY id;"),
            "full_access|1|1|1|1|5000|1.5\nproject_only|0|0|0|0|NULL|NULL\n");
  // Comparing the JSON text covers the whole record, including fields that the query above does
  // not select.
  EXPECT_EQ(json::to_json_text(*get_project(db(), "a").value()), json::to_json_text(full));
  EXPECT_FALSE(get_project(db(), "zz").value());
  EXPECT_EQ(list_projects(db()).value().front().id, "b");

  // The later time lifts "a" above "b", which led the list before the update.
  full.updated_at = at(20);
  full.name = "Renamed";
  full.created_at = at(99);  // never written by an update
  ASSERT_TRUE(update_project(db(), full));
  EXPECT_EQ(list_projects(db()).value().front().name, "Renamed");
  EXPECT_EQ(cli("SELECT created_at FROM projects WHERE id = 'a';"), "2024-05-01T10:00:00+00:00\n");
  // Unlike an upsert, insert_project refuses an id that is already stored.
  auto duplicate = insert_project(db(), make_project("a", "Again"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().display(), "storage error: UNIQUE constraint failed: projects.id");
}

TEST_F(ProjectsTest, SandboxColumnsReadAsTheMostRestrictiveSettingWhenDamaged) {
  ASSERT_TRUE(insert_project(db(), make_project("a", "A")));
  struct Case {
    std::string values;
    zept::models::HarnessScope scope;
    bool shell;
    std::optional<std::uint64_t> tokens;
    std::optional<double> cost;
  };
  using zept::models::HarnessScope;
  // Damage never fails the read; each column falls back by itself. A scope in the wrong case, a
  // blob or a number gives ProjectOnly. For the shell flag any whole number but zero is true, so
  // -3 allows it, while text and 0.5 read as false. A budget of the wrong type reads as none. A
  // stored -1 token budget comes back as UINT64_MAX, the same 64 bits read as unsigned.
  const std::vector<Case> cases = {
      {"'local_os', 1, 5000, 10", HarnessScope::LocalOs, true, 5000, 10.0},
      {"'FULL_ACCESS', -3, -1, 2.5", HarnessScope::ProjectOnly, true, UINT64_MAX, 2.5},
      {"x'00', 'yes', 1000.5, 'ten'", HarnessScope::ProjectOnly, false, std::nullopt, std::nullopt},
      {"1.5, 0.5, 'many', x'00'", HarnessScope::ProjectOnly, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    // The row assignment sets all four columns from one string, so each case is a single list of
    // SQL literals.
    cli("UPDATE projects SET (harness_scope, allow_shell, token_budget_warning_threshold, "
        "cost_budget_usd_threshold) = (" +
        c.values + ");");
    auto project = get_project(db(), "a");
    ASSERT_TRUE(project) << project.error().display();
    EXPECT_EQ((*project)->harness_scope, c.scope);
    EXPECT_EQ((*project)->allow_shell, c.shell);
    EXPECT_EQ((*project)->token_budget_warning_threshold, c.tokens);
    EXPECT_EQ((*project)->cost_budget_usd_threshold, c.cost);
  }
  // The name has no fallback. A blob there makes the whole list fail.
  cli("UPDATE projects SET name = x'00';");
  EXPECT_FALSE(list_projects(db()));
}

TEST_F(ProjectsTest, FilesListByZoneTextThenPathAndTheIndexIsReplacedAtOnce) {
  using zept::models::ProjectFileZone;
  ASSERT_TRUE(insert_project(db(), make_project("p", "P")));
  ASSERT_TRUE(insert_project(db(), make_project("q", "Q")));
  // The ids do not follow the expected order, so sorting by id would show. "A.txt" precedes
  // "b.txt" both in byte order and when case is ignored.
  const std::vector<zept::models::ProjectFileRecord> files = {
      make_file("1", "p", ProjectFileZone::Workings, "w.txt"),
      make_file("2", "p", ProjectFileZone::Input, "b.txt"),
      make_file("3", "p", ProjectFileZone::Output, "o.txt"),
      make_file("4", "p", ProjectFileZone::Input, "A.txt")};
  ASSERT_TRUE(replace_project_files(db(), "p", files));
  // No zone is called 'temp'. The row must still be listed, and it reads as workings.
  cli("INSERT INTO project_files VALUES ('5', 'p', 'temp', 'old.txt', 1, NULL, NULL, 'x', 'x');");
  auto paths = [&] {
    std::string out;
    const auto listed = list_project_files(db(), "p");
    EXPECT_TRUE(listed) << listed.error().display();
    // A failed EXPECT does not stop the lambda, so an empty list stands in for the missing one and
    // the caller's comparison fails normally.
    for (const auto& f : listed.value_or(std::vector<zept::models::ProjectFileRecord>{})) {
      out += std::string(json::to_text(f.zone)) + "/" + f.relative_path + " ";
    }
    return out;
  };
  EXPECT_EQ(paths(), "input/A.txt input/b.txt output/o.txt workings/old.txt workings/w.txt ");

  // A failing row keeps the old index whole.
  const std::vector<zept::models::ProjectFileRecord> broken = {
      make_file("6", "p", ProjectFileZone::Input, "new.txt"),
      make_file("7", "no-such-project", ProjectFileZone::Input, "x.txt")};
  // The first row is valid and only the second breaks the reference to its project. By then the
  // old rows may be gone and new.txt written, so all of it has to be undone together.
  EXPECT_FALSE(replace_project_files(db(), "p", broken));
  EXPECT_EQ(paths(), "input/A.txt input/b.txt output/o.txt workings/old.txt workings/w.txt ");

  // An id stored under another project stays there and keeps its creation time.
  auto moved = make_file("1", "q", ProjectFileZone::Output, "moved.txt");
  moved.created_at = at(50);
  moved.updated_at = at(50);
  // The upsert asks for project q, but the id already belongs to p. Zone, path and update time are
  // taken over, while the project and creation time are not.
  ASSERT_TRUE(upsert_project_file(db(), moved));
  EXPECT_EQ(cli("SELECT project_id, zone, relative_path, created_at, updated_at FROM "
                "project_files WHERE id = '1';"),
            "p|output|moved.txt|2024-05-01T10:00:00+00:00|2024-05-01T10:00:50+00:00\n");
  // File 1 is among those removed, since it never moved to q.
  ASSERT_TRUE(delete_project_files(db(), "p"));
  EXPECT_EQ(paths(), "");
}

TEST_F(ProjectsTest, DeletingAProjectTakesItsFilesAndMemoriesAndKeepsItsConversations) {
  ASSERT_TRUE(insert_project(db(), make_project("p", "P")));
  ASSERT_TRUE(upsert_project_file(
      db(), make_file("f", "p", zept::models::ProjectFileZone::Input, "a.txt")));
  ASSERT_TRUE(conversations::upsert_conversation(db(), make_conversation("c", "p")));
  ASSERT_TRUE(runs::upsert_run(
      db(), make_run("r", zept::models::RunStatus::Completed, std::nullopt, "c", "p")));
  const float vector[] = {1.0F};
  // The first memory belongs to p through its key and the second through the projectId in its
  // value. The third belongs to q and must survive.
  ASSERT_TRUE(memory::upsert_memory(db(), "project:p:note", json::Value(1), vector));
  ASSERT_TRUE(memory::upsert_memory(db(), "other", json::Value{{"projectId", "p"}}, vector));
  ASSERT_TRUE(memory::upsert_memory(db(), "project:q:note", json::Value(1), vector));
  // This value cannot be parsed. It must neither count as a match nor stop the deletion.
  cli("INSERT INTO semantic_memory VALUES ('bad', '{', '[]', 'x', 'x');");

  ASSERT_TRUE(delete_project(db(), "p"));
  // Files and both memories of p are gone. The conversation and the run remain with their project
  // set to NULL, so history outlives the project it was made in.
  EXPECT_EQ(cli("SELECT count(*) FROM projects; SELECT count(*) FROM project_files; "
                "SELECT id, quote(project_id) FROM conversations; "
                "SELECT id, quote(project_id) FROM runs; "
                "SELECT key FROM semantic_memory ORDER BY key;"),
            "0\n0\nc|NULL\nr|NULL\nbad\nproject:q:note\n");
}

TEST_F(ProjectsTest, AFailedMemoryDeletionKeepsTheProject) {
  ASSERT_TRUE(insert_project(db(), make_project("p", "P")));
  // A trigger stands in for any failure of the memory statement.
  cli("INSERT INTO semantic_memory VALUES ('project:p:x', '1', '[]', 'x', 'x');"
      "CREATE TRIGGER refuse BEFORE DELETE ON semantic_memory BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END;");
  // Project and memories go together or not at all. With the memory deletion refused, the project
  // row must still be there, and the trigger's message reaches the caller.
  auto deleted = delete_project(db(), "p");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().display(), "storage error: refused");
  EXPECT_EQ(cli("SELECT count(*) FROM projects; SELECT count(*) FROM semantic_memory;"), "1\n1\n");
}

}  // namespace
}  // namespace zept::storage::db::projects
