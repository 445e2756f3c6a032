// The file index rebuilt from real folders: the zone and MIME tables, hidden names, the depth
// limit, links that lead out or loop, ids kept by path, and a root that cannot be listed.

#include "projects/watcher/resync.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "base/time.hpp"
#include "projects/watcher/file_kinds.hpp"
#include "storage/db/projects.hpp"
#include "support/file_text.hpp"
#include "support/recording_sink.hpp"
#include "support/storage_fixture.hpp"

namespace zept::projects::watcher {
namespace {

namespace fs = std::filesystem;
using testing_support::write_file_text;

// Zone names match without regard to case but only as a whole, and whatever is not listed falls to
// Workings: "inputs2" is no input folder. The type follows the last extension, also without regard
// to case, so "a.tar.gz" is judged by "gz" and the dot in the folder name "dir.v2" plays no part.
TEST(FileKinds, ZonesAndMimeTypesFollowTheirTables) {
  const std::map<std::string, models::ProjectFileZone> zones{
      {"input", models::ProjectFileZone::Input},
      {"Inputs", models::ProjectFileZone::Input},
      {"SOURCE", models::ProjectFileZone::Input},
      {"sources", models::ProjectFileZone::Input},
      {"output", models::ProjectFileZone::Output},
      {"Outputs", models::ProjectFileZone::Output},
      {"Export", models::ProjectFileZone::Output},
      {"results", models::ProjectFileZone::Output},
      {"Deliverable", models::ProjectFileZone::Output},
      {"Deliverables", models::ProjectFileZone::Output},
      {"workings", models::ProjectFileZone::Workings},
      {"temp", models::ProjectFileZone::Workings},
      {"docs", models::ProjectFileZone::Workings},
      {"inputs2", models::ProjectFileZone::Workings},
  };
  for (const auto& [name, zone] : zones)
    EXPECT_EQ(zone_for_folder(name), zone) << name;

  const std::string sheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  const std::string word =
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  // An empty text stands for "no type known", which covers names without an extension, a lone
  // trailing dot, a leading dot as in ".bashrc", and extensions the table lacks.
  const std::map<std::string, std::string> types{
      {"a.md", "text/markdown"},
      {"a.txt", "text/plain"},
      {"page.html", "text/plain"},
      {"a.ts", "text/plain"},
      {"a.js", "text/plain"},
      {"a.rs", "text/plain"},
      {"a.py", "text/plain"},
      {"a.css", "text/plain"},
      {"a.scss", "text/plain"},
      {"a.csv", "text/csv"},
      {"a.json", "application/json"},
      {"REPORT.PDF", "application/pdf"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.zip", "application/zip"},
      {"data.xls", sheet},
      {"data.xlsx", sheet},
      {"old.doc", word},
      {"new.docx", word},
      {"dir.v2/a.tar.gz", ""},
      {"Makefile", ""},
      {".bashrc", ""},
      {"a.", ""},
      {"a.pptx", ""},
  };
  for (const auto& [name, type] : types) {
    EXPECT_EQ(mime_for_extension(name).value_or(""), type) << name;
  }
}

// Gives each test a database holding one project, "p", and an empty folder for it. A test fills
// the folder and then runs passes over it.
class Resync : public testing_support::StorageTest {
 protected:
  void SetUp() override {
    // The base class sets up the database, so it runs before the project is inserted.
    StorageTest::SetUp();
    // Canonical, so that the only links in play are those a test creates.
    m_root = fs::canonical(m_dir.path()) / "project";
    fs::create_directories(m_root);
    models::ProjectRecord project{.id = "p", .name = "P", .directory_path = m_root.string()};
    ASSERT_TRUE(storage::db::projects::insert_project(db(), project));
  }

  // Relative path to zone text of every indexed file.
  std::map<std::string, std::string> index() {
    // Runs a whole pass each time and does not merely read the stored rows. A failure is recorded
    // with EXPECT, since ASSERT cannot be used in a function that returns a value, and the map
    // then comes back empty.
    auto files = resync_project_files(db(), "p", m_root.string());
    EXPECT_TRUE(files) << files.error().display();
    std::map<std::string, std::string> out;
    for (const auto& file : files.value_or(std::vector<models::ProjectFileRecord>{})) {
      out[file.relative_path] = std::string(json::to_text(file.zone));
    }
    return out;
  }

  testing_support::TempDir m_dir;
  fs::path m_root;
};

TEST_F(Resync, IndexesZonesAndSkipsHiddenNamesAndTheTooDeep) {
  // The last five names must be left out: a leading "." or "~" hides a file, and on a folder it
  // hides everything below, so "docs/.hidden/f.md" goes although its own name is plain.
  for (const char* file :
       {"input/a.md", "Inputs/b.csv", "SOURCE/c.txt", "Deliverables/c.pdf", "Export/e.png",
        "workings/data.xls", "docs/d.json", "notes.md", "Makefile", "REPORT.PDF", ".env",
        "docs/~$x.docx", "docs/.hidden/f.md", ".git/config", "~lock/a.md"}) {
    write_file_text(m_root / file, "x");
  }
  // Builds workings/d1/.../d10. A file in d10 is still indexed and one in d11 is not, which puts
  // the limit at ten folders below a top-level folder.
  fs::path ten = m_root / "workings";
  for (int i = 1; i <= 10; ++i)
    ten /= "d" + std::to_string(i);
  write_file_text(ten / "ten.md", "x");
  write_file_text(ten / "d11" / "eleven.md", "x");

  std::string ten_relative = "workings";
  for (int i = 1; i <= 10; ++i)
    ten_relative += "/d" + std::to_string(i);
  const std::map<std::string, std::string> expected{
      {"input/a.md", "input"},
      {"Inputs/b.csv", "input"},
      {"SOURCE/c.txt", "input"},
      {"Deliverables/c.pdf", "output"},
      {"Export/e.png", "output"},
      {"workings/data.xls", "workings"},
      {"docs/d.json", "workings"},
      {"notes.md", "workings"},
      {"Makefile", "workings"},
      {"REPORT.PDF", "workings"},
      {ten_relative + "/ten.md", "workings"},
  };
  EXPECT_EQ(index(), expected);

  // Read back from the table to check the stored rows. "Inputs/b.csv" leads because "input" is the
  // lowest zone text and a capital "I" sorts before the small one in "input/a.md".
  auto files = storage::db::projects::list_project_files(db(), "p").value();
  ASSERT_EQ(files.size(), expected.size());
  // Ordered by zone text, then path; one time for the pass; no checksum.
  EXPECT_EQ(files.front().relative_path, "Inputs/b.csv");
  EXPECT_EQ(json::to_text(files.back().zone), "workings");
  for (const auto& file : files) {
    // Each file was written with the single character "x".
    EXPECT_EQ(file.size_bytes, 1);
    EXPECT_FALSE(file.checksum);
    EXPECT_EQ(file.created_at, files.front().created_at);
    EXPECT_EQ(file.updated_at, file.created_at);
  }
}

// A file link that stays inside is indexed under its own path and takes its zone from there:
// "workings-link.md" lies at the top and is Workings, though its target is in input. The target
// keeps its own row, so one file may appear under two names.
TEST_F(Resync, FollowsOnlyLinksThatStayInsideAndEntersNoFolderTwice) {
  testing_support::TempDir outside;
  write_file_text(outside.path() / "secret.txt", "s");
  write_file_text(m_root / "input/real/a.md", "a");
  fs::create_directory_symlink(outside.path(), m_root / "input/out");
  fs::create_symlink(outside.path() / "secret.txt", m_root / "input/secret.txt");
  // The root folder of the disk contains the project itself, so following this link would walk the
  // whole system and come back round.
  fs::create_directory_symlink("/", m_root / "root");
  // Points at a folder above itself. If it were entered, a.md would turn up again as
  // "input/real/loop/real/a.md", and so on until the depth limit.
  fs::create_directory_symlink(m_root / "input", m_root / "input/real/loop");
  fs::create_symlink(m_root / "input/real/a.md", m_root / "workings-link.md");
  fs::create_symlink(m_root / "missing", m_root / "dangling.md");

  const std::map<std::string, std::string> expected{
      {"input/real/a.md", "input"},
      {"workings-link.md", "workings"},
  };
  EXPECT_EQ(index(), expected);
}

// Ids belong to paths, not to contents: the renamed file counts as one path gone and one new, and
// so loses its id. The positions compared rely on the rows of one zone being ordered by path.
TEST_F(Resync, KeepsTheIdOfAnUnchangedPathAndGivesANewPathANewId) {
  write_file_text(m_root / "input/a.md", "a");
  write_file_text(m_root / "input/b.md", "b");
  auto first = resync_project_files(db(), "p", m_root.string()).value();
  fs::rename(m_root / "input/b.md", m_root / "input/c.md");
  auto second = resync_project_files(db(), "p", m_root.string()).value();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].relative_path, "input/a.md");
  EXPECT_EQ(second[0].id, first[0].id);
  EXPECT_EQ(second[1].relative_path, "input/c.md");
  EXPECT_NE(second[1].id, first[1].id);
  EXPECT_EQ(second[1].id.size(), 36u);
  // This pass had a rename to store, so a newer time is accepted even for the file that did not
  // change.
  EXPECT_GE(second[0].created_at, first[0].created_at);
}

TEST_F(Resync, AnUnchangedTreeIsNotWrittenAgain) {
  write_file_text(m_root / "input/a.md", "a");
  write_file_text(m_root / "output/b.pdf", "bb");
  write_file_text(m_root / "notes.md", "n");
  const auto first = resync_project_files(db(), "p", m_root.string()).value();
  // Another connection's data_version moves only when a write was committed.
  auto other = storage::db::Database::open_connection(db().path());
  ASSERT_TRUE(other);
  // The number has meaning only when compared with an earlier one from the same connection, so
  // both readings go through other. A connection's own commits do not move its number, which is
  // why db() cannot be asked.
  auto version = [&] {
    return other
        ->query_one("PRAGMA data_version", [](const sqlite::Row& row) { return row.integer(0); })
        .value()
        .value_or(-1);
  };
  const auto before = version();
  const auto second = resync_project_files(db(), "p", m_root.string()).value();
  EXPECT_EQ(version(), before);
  ASSERT_EQ(second.size(), first.size());
  // The times must match as well: a pass that finds no difference hands back what is stored, not
  // records stamped with the present time.
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].id, first[i].id);
    EXPECT_EQ(second[i].relative_path, first[i].relative_path);
    EXPECT_EQ(second[i].created_at, first[i].created_at);
    EXPECT_EQ(second[i].updated_at, first[i].updated_at);
  }

  // A file that changed size, one more file, one file fewer: each is written.
  const std::vector<std::function<void()>> changes = {
      [&] { write_file_text(m_root / "notes.md", "longer"); },
      [&] { write_file_text(m_root / "input/c.md", "c"); },
      [&] { fs::remove(m_root / "output/b.pdf"); },
  };
  // The changes build on one another: notes.md grows from one byte to six, c.md is added, b.pdf
  // goes. The version is read before each change, so each pass must show a commit of its own.
  for (const auto& change : changes) {
    const auto version_before = version();
    change();
    const auto files = resync_project_files(db(), "p", m_root.string()).value();
    EXPECT_NE(version(), version_before);
    // What a pass returns and what it stored must be the same list in the same order.
    const auto stored = storage::db::projects::list_project_files(db(), "p").value();
    ASSERT_EQ(files.size(), stored.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].relative_path, stored[i].relative_path);
      EXPECT_EQ(files[i].size_bytes, stored[i].size_bytes);
    }
  }
  EXPECT_EQ(index(),
            (std::map<std::string, std::string>{
                {"input/a.md", "input"}, {"input/c.md", "input"}, {"notes.md", "workings"}}));
}

// Tells three roots apart: one that exists but cannot be listed and one with an invalid path are
// errors that leave the rows alone, while one that is gone is a success with no files. The missing
// root comes last because the checks before it need the indexed row to be there still.
TEST_F(Resync, AMissingRootEmptiesTheIndexAndAnUnlistableOneKeepsIt) {
  write_file_text(m_root / "input/a.md", "a");
  ASSERT_EQ(index().size(), 1u);

  // A file where the folder should be cannot be listed: the pass fails and the rows stay.
  testing_support::TempDir other;
  write_file_text(other.path() / "plain", "x");
  auto refused = resync_project_files(db(), "p", (other.path() / "plain").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AppError::plain("Failed to read project directory " +
                            (other.path() / "plain").string() + ": Not a directory"));
  EXPECT_EQ(storage::db::projects::list_project_files(db(), "p").value().size(), 1u);

  // The path is refused for its ".." segment, and the message quotes it as given, with "~" not
  // expanded.
  auto invalid = resync_project_files(db(), "p", "~/a/../b");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(),
            AppError::plain("Invalid project directory ~/a/../b: path traversal rejected"));
  EXPECT_EQ(storage::db::projects::list_project_files(db(), "p").value().size(), 1u);

  auto missing = resync_project_files(db(), "p", (m_root / "gone").string());
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_TRUE(missing->empty());
}

// The second call fails on its path and returns false. Finding one event after two calls shows
// that a failed pass announces nothing, so listeners keep the list they have.
TEST_F(Resync, TheRefreshAfterARunAnnouncesOnlyASuccess) {
  write_file_text(m_root / "input/a.md", "a");
  testing_support::RecordingSink sink;
  EXPECT_TRUE(resync_and_announce(db(), sink, "p", m_root.string()));
  EXPECT_FALSE(resync_and_announce(db(), sink, "p", "a/../b"));
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "project:files-updated");
  // Only the start is compared, since the id that follows is generated. This fixes the order of
  // the first keys: the project's id, then the files, each beginning with its own id.
  EXPECT_TRUE(events[0].payload.starts_with("{\"projectId\":\"p\",\"files\":[{\"id\":"));
  EXPECT_NE(events[0].payload.find("\"relativePath\":\"input/a.md\""), std::string::npos);
}

}  // namespace
}  // namespace zept::projects::watcher
