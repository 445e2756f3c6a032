// The project commands on real folders under a fresh home: creation with its defaults and its
// refusals, updates, the folder guards of deletion, the detail with its zones, the default
// workspace folder, the zones laid out, and a project's conversation.

#include "models/projects.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/db/projects.hpp"
#include "support/file_text.hpp"
#include "support/project_commands.hpp"
#include "support/sqlite_cli.hpp"

namespace zept::commands::projects {
namespace {

namespace fs = std::filesystem;
using testing_support::ok_of;
using testing_support::write_file_text;

// Calls the project commands with JSON arguments under a temporary home and checks the answers,
// the stored rows and the folders. Most tests make a project, change the disk or the database
// directly, and then ask a command again, to see which of the two it believes. make_project() sets
// m_root to the folder of the project made last, so paths built from m_root belong to that one.
// Where a command would refuse or never store a state, the row is written through the storage
// layer or sqlite3 instead.
class ProjectCommands : public testing_support::ProjectCommandsTest {};

TEST_F(ProjectCommands, CreateAnswersTheRecordWithItsDefaults) {
  // The raw text is kept because the order of the members is part of what is checked.
  const std::string text =
      ok_of(call("create_project", {{"name", "A"}, {"directoryPath", "~/x/a"}}));
  // Zero works as a start because the opening brace stands there, so the first member is found at
  // 1 or later.
  std::size_t last = 0;
  for (const char* member : {"\"id\"", "\"name\"", "\"description\"", "\"agentId\"",
                             "\"modelProfileId\"", "\"templateId\"", "\"directoryPath\"",
                             "\"harnessScope\"", "\"allowInternet\"", "\"allowOsFilesystem\"",
                             "\"allowShell\"", "\"allowMcp\"", "\"tokenBudgetWarningThreshold\"",
                             "\"costBudgetUsdThreshold\"", "\"createdAt\"", "\"updatedAt\""}) {
    const auto at = text.find(member);
    ASSERT_NE(at, std::string::npos) << member << " in " << text;
    // Each member must begin after the one before it, which fixes the order and not just the
    // presence.
    EXPECT_GT(at, last) << member;
    last = at;
  }
  auto project = json::parse_text(text).value();
  EXPECT_EQ(project["directoryPath"], (m_home_path / "x/a").string());
  // The narrow scope goes with no access to the file system, and the shell is off too, while
  // internet and MCP are on by default.
  EXPECT_EQ(project["harnessScope"], "project_only");
  EXPECT_EQ(project["allowInternet"], true);
  EXPECT_EQ(project["allowOsFilesystem"], false);
  EXPECT_EQ(project["allowShell"], false);
  EXPECT_EQ(project["allowMcp"], true);
  EXPECT_TRUE(project["tokenBudgetWarningThreshold"].is_null());
  EXPECT_EQ(project["createdAt"], project["updatedAt"]);
  EXPECT_TRUE(fs::is_directory(m_home_path / "x/a"));
  // Creation makes the project's folder but not the zones in it; those come from
  // scaffold_project_directory.
  EXPECT_FALSE(fs::exists(m_home_path / "x/a/input"));

  // An empty name is accepted, and so is a folder that another project already uses. The scope
  // "local_os" turns on allowOsFilesystem when the flag is absent.
  auto wider = ok_json("create_project",
                       {{"name", ""}, {"directoryPath", "~/x/a"}, {"harnessScope", "local_os"}});
  EXPECT_EQ(wider["allowOsFilesystem"], true);
  // A flag that is given wins over the one derived from the scope.
  auto kept = ok_json("create_project", {{"name", "B"},
                                         {"directoryPath", "~/x/b"},
                                         {"harnessScope", "local_os"},
                                         {"allowOsFilesystem", false}});
  EXPECT_EQ(kept["allowOsFilesystem"], false);
}

TEST_F(ProjectCommands, CreateRefusesTraversalAndSystemOrHomeFolders) {
  // The path stays inside the home, yet it is refused for its "..".
  EXPECT_EQ(error("create_project", {{"name", "A"}, {"directoryPath", "~/x/../y"}}),
            "validation error: Invalid project directory: path traversal rejected");
  EXPECT_FALSE(fs::exists(m_home_path / "x"));
  EXPECT_FALSE(fs::exists(m_home_path / "y"));
  const std::string refused =
      "validation error: Invalid project directory: refusing a system or home folder";
  // The home is refused in several spellings, and so are its parent and the app's own folder with
  // what lies below it. A comparison of plain text would let "/." at the end pass.
  for (const std::string& folder :
       {std::string("~"), m_home_path.string() + "/.", std::string("/"), std::string("/etc"),
        std::string("/usr/share/x"), std::string("~/.zept"), std::string("~/.zept/sub"),
        m_home_path.parent_path().string()}) {
    EXPECT_EQ(error("create_project", {{"name", "A"}, {"directoryPath", folder}}), refused)
        << folder;
  }
  // The refusal must come before the folder is made. This matters most where the test runs with
  // rights to write there.
  EXPECT_FALSE(fs::exists("/usr/share/x"));
}

// Scaffolding runs before creation in the wizard: it refuses the same folders, with the same
// words, before it writes anything. (The system folders and the home's ancestors share the guard
// of create_project; the cases here stay inside the test's own home.)
TEST_F(ProjectCommands, ScaffoldingRefusesWhatCreationRefusesBeforeWriting) {
  const std::string refused =
      "validation error: Invalid project directory: refusing a system or home folder";
  for (const std::string& folder : {std::string("~"), m_home_path.string() + "/.",
                                    std::string("~/.zept"), std::string("~/.zept/sub")}) {
    EXPECT_EQ(error("scaffold_project_directory", {{"directoryPath", folder}}), refused) << folder;
  }
  // Zones in the home or in .zept would show that the folders were laid out before the check.
  for (const char* zone : {"input", "workings", "output"}) {
    EXPECT_FALSE(fs::exists(m_home_path / zone)) << zone;
    EXPECT_FALSE(fs::exists(m_home_path / ".zept" / zone)) << zone;
  }
  EXPECT_FALSE(fs::exists(m_home_path / ".zept/sub"));
}

TEST_F(ProjectCommands, AFolderBelowAHomeUnderRootIsAccepted) {
  // The home of root is "/root", which lies under a system folder; its own folders are the user's.
  if (::getuid() != 0)
    GTEST_SKIP() << "needs to write below /root";
  // The home is looked up again at each command, so the change takes effect at once.
  setenv("HOME", "/root", 1);
  // The process id keeps runs at the same time apart in the real /root.
  const std::string folder = "/root/zept-test-project-" + std::to_string(::getpid());
  auto project = ok_json("create_project", {{"name", "A"}, {"directoryPath", folder}});
  EXPECT_EQ(project.value("directoryPath", ""), folder);
  // The exception is for folders below the home; the home itself stays refused.
  EXPECT_EQ(error("create_project", {{"name", "A"}, {"directoryPath", "/root"}}),
            "validation error: Invalid project directory: refusing a system or home folder");
  // Put back so that the rest of the process works on the temporary home again.
  setenv("HOME", m_home.path().c_str(), 1);
  fs::remove_all(folder);
}

TEST_F(ProjectCommands, UpdateReplacesTheTextsAndKeepsAbsentFlags) {
  auto created = ok_json(
      "create_project",
      {{"name", "A"}, {"description", "d"}, {"directoryPath", "~/p"}, {"allowShell", true}});
  const std::string id = created["id"];
  auto updated = ok_json("update_project",
                         {{"projectId", id}, {"name", "B"}, {"harnessScope", "full_access"}});
  EXPECT_EQ(updated["name"], "B");
  // A text left out of the update is cleared, unlike a flag left out, which keeps its stored
  // value.
  EXPECT_TRUE(updated["description"].is_null());
  EXPECT_EQ(updated["allowShell"], true);
  EXPECT_EQ(updated["harnessScope"], "full_access");
  // On an update the wider scope does not turn the flag on: the stored false is kept, whereas
  // creation derives it from the scope.
  EXPECT_EQ(updated["allowOsFilesystem"], false);
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);
  EXPECT_EQ(updated["directoryPath"], created["directoryPath"]);
  EXPECT_EQ(error("update_project", {{"projectId", "nope"}, {"name", "B"}}),
            "not found: Project not found: nope");
}

// A project whose folder was moved is found again at its new place: the detail tells the folder
// is missing, and the update that names the new place keeps the project's records (its
// conversations, its index) and lists the files there. Only an existing folder is taken.
TEST_F(ProjectCommands, AMovedFolderIsToldAndFoundAgain) {
  const std::string id = make_project();
  write_file_text(m_root / "input/a.md", "a");
  ok_json("create_project_conversation", {{"projectId", id}});
  EXPECT_EQ(ok_json("get_project_detail", {{"projectId", id}})["folderMissing"], false);
  const fs::path moved = m_home_path / "work/moved";
  // Only the disk changes, so the record goes on naming the old folder.
  fs::rename(m_root, moved);
  auto detail = ok_json("get_project_detail", {{"projectId", id}});
  EXPECT_EQ(detail["folderMissing"], true);
  // With the folder gone, the detail shows no files rather than the rows from before.
  EXPECT_TRUE(detail["inputFiles"].empty());

  // The refusals cover a folder that does not exist, a forbidden one and a path with "..". The
  // first message repeats the path as given, with its tilde.
  const std::pair<std::string, std::string> refused[] = {
      {"~/work/nowhere",
       "validation error: Invalid project directory: no folder at ~/work/nowhere"},
      {"~", "validation error: Invalid project directory: refusing a system or home folder"},
      {"~/../x", "validation error: Invalid project directory: path traversal rejected"},
  };
  for (const auto& [path, text] : refused) {
    EXPECT_EQ(error("update_project", {{"projectId", id}, {"name", "P"}, {"directoryPath", path}}),
              text);
  }
  // Creation makes a missing folder, but an update must not: an empty new folder would hide that
  // the files are elsewhere.
  EXPECT_FALSE(fs::exists(m_home_path / "work/nowhere"));

  // Same id, new place. The detail after it lists the file from there.
  auto updated = ok_json("update_project",
                         {{"projectId", id}, {"name", "P"}, {"directoryPath", "~/work/moved"}});
  EXPECT_EQ(updated["directoryPath"], moved.string());
  detail = ok_json("get_project_detail", {{"projectId", id}});
  EXPECT_EQ(detail["folderMissing"], false);
  ASSERT_EQ(detail["inputFiles"].size(), 1u);
  EXPECT_EQ(detail["inputFiles"][0]["relativePath"], "input/a.md");
  // The conversation made before the move still belongs to the project.
  EXPECT_EQ(ok_json("list_project_conversations", {{"projectId", id}}).size(), 1u);
  // An update that names no folder keeps the one found.
  EXPECT_EQ(ok_json("update_project", {{"projectId", id}, {"name", "Q"}})["directoryPath"],
            moved.string());
}

// The table form holds the same records as the list: the names of the fields once, in the
// order of the record's members, and each record's values in that order.
TEST_F(ProjectCommands, ListAsTableHoldsTheListsRecords) {
  // The records differ in description and scope, so a value put in the wrong column or row would
  // show.
  ok_json("create_project", {{"name", "A"}, {"description", "d"}, {"directoryPath", "~/p/a"}});
  ok_json("create_project",
          {{"name", "B"}, {"directoryPath", "~/p/b"}, {"harnessScope", "local_os"}});
  const std::string list = ok_of(call("list_projects"));
  EXPECT_EQ(ok_of(call("list_projects", {{"asTable", false}})), list);
  // null counts as absent and gives the list form too.
  EXPECT_EQ(ok_of(call("list_projects", {{"asTable", nullptr}})), list);
  auto records = json::parse_text(list).value();
  ASSERT_EQ(records.size(), 2u);

  const std::string text = ok_of(call("list_projects", {{"asTable", true}}));
  EXPECT_TRUE(text.starts_with("{\"fields\":[\"id\",\"name\",")) << text;
  auto table = json::parse_text(text).value();
  const json::Value& fields = table["fields"];
  // As many names as a record has members, so no field may be missing from the table.
  ASSERT_EQ(fields.size(), records[0].size());
  std::size_t last = 0;
  for (const auto& name : fields) {
    // Quotes and colon are part of the search, so that it finds a member's name and not a
    // like-named value. The first hit lies in the first record.
    const auto at = list.find("\"" + name.get<std::string>() + "\":");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GE(at, last) << name;
    last = at;
  }
  ASSERT_EQ(table["rows"].size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json::Value& row = table["rows"][i];
    ASSERT_EQ(row.size(), fields.size());
    // Cell j of a row is the value of the field named at position j; the rows stand in the order
    // of the list.
    for (std::size_t j = 0; j < fields.size(); ++j)
      EXPECT_EQ(row[j], records[i][fields[j].get<std::string>()]) << i << " " << fields[j];
  }
  // A text is not turned into a flag. Only the start of the message is compared, as the rest is
  // the reader's own wording.
  EXPECT_TRUE(error("list_projects", {{"asTable", "yes"}})
                  .starts_with("invalid args `asTable` for command `list_projects`: "));
}

TEST_F(ProjectCommands, DeleteRemovesOnlyAFolderNoOneElseNeeds) {
  auto& db = *m_state->db;
  // Writes the row directly, past the folder guard of create_project, which would refuse the home.
  // The id serves as the name too.
  const auto insert = [&](const std::string& id, const std::string& folder) {
    models::ProjectRecord project{.id = id, .name = id, .directory_path = folder};
    ASSERT_TRUE(storage::db::projects::insert_project(db, project));
  };
  write_file_text(m_home_path / "keep.txt", "k");
  // The home folder in three spellings: the rows go, the disk stays.
  for (const std::string& folder :
       {std::string("~"), m_home_path.string(), m_home_path.string() + "/."}) {
    // The id can be used again in each round because the round before deleted its row.
    insert("home", folder);
    // The answer tells that the row is gone; it does not tell that the folder was kept.
    EXPECT_EQ(ok_of(call("delete_project", {{"projectId", "home"}, {"deleteFiles", true}})),
              "true");
    EXPECT_FALSE(storage::db::projects::get_project(db, "home").value()) << folder;
    EXPECT_TRUE(fs::exists(m_home_path / "keep.txt")) << folder;
  }

  // A folder shared with another project stays.
  const std::string shared = make_project("work/shared");
  write_file_text(m_root / "input/a.md", "a");
  // A second record with the same folder is all it takes for the deletion to spare the files.
  insert("twin", m_root.string());
  EXPECT_EQ(ok_of(call("delete_project", {{"projectId", shared}, {"deleteFiles", true}})), "true");
  EXPECT_TRUE(fs::exists(m_root / "input/a.md"));
  EXPECT_FALSE(storage::db::projects::get_project(db, shared).value());

  // A project of its own under the workspace folder goes with its folder; a link inside it is
  // removed as a link.
  const std::string workspace = ok_json("get_default_workspace_dir").get<std::string>();
  EXPECT_EQ(workspace, (m_home_path / "ZEPT/Projects").string());
  const std::string own = make_project("ZEPT/Projects/own");
  // The link leads to a folder with another project's file, so a removal that followed it would be
  // seen below.
  fs::create_directory_symlink(m_home_path / "work", m_root / "input/link");
  EXPECT_EQ(ok_of(call("delete_project", {{"projectId", own}, {"deleteFiles", true}})), "true");
  EXPECT_FALSE(fs::exists(m_home_path / "ZEPT/Projects/own"));
  EXPECT_TRUE(fs::exists(m_home_path / "work/shared/input/a.md"));
  // Only the project's own folder goes, not the workspace folder above it.
  EXPECT_TRUE(fs::is_directory(workspace));

  // Without deleteFiles the folder stays; an unknown id answers true.
  const std::string plain = make_project("ZEPT/Projects/plain");
  EXPECT_EQ(ok_of(call("delete_project", {{"projectId", plain}})), "true");
  EXPECT_TRUE(fs::is_directory(m_root));
  // Deleting what is not there counts as done, so a repeated request does not fail.
  EXPECT_EQ(ok_of(call("delete_project", {{"projectId", "nope"}, {"deleteFiles", true}})), "true");
}

TEST_F(ProjectCommands, DetailListsTheZonesAndSyncAnswersTheIndex) {
  const std::string id = make_project();
  write_file_text(m_root / "input/a.md", "a");
  write_file_text(m_root / "output/b.pdf", "b");
  // This file lies in no zone; the detail lists it with the workings so that it is not lost from
  // view.
  write_file_text(m_root / "notes.md", "n");
  auto detail = ok_json("get_project_detail", {{"projectId", id}});
  EXPECT_EQ(detail["project"]["id"], id);
  ASSERT_EQ(detail["inputFiles"].size(), 1u);
  EXPECT_EQ(detail["inputFiles"][0]["relativePath"], "input/a.md");
  EXPECT_EQ(detail["outputFiles"][0]["relativePath"], "output/b.pdf");
  EXPECT_EQ(detail["workingsFiles"][0]["relativePath"], "notes.md");
  auto again = ok_json("get_project_detail", {{"projectId", id}});
  // An unchanged file keeps its id over repeated syncs, so ids already handed out stay usable.
  EXPECT_EQ(again["inputFiles"][0]["id"], detail["inputFiles"][0]["id"]);
  // An unknown project gives null here, while sync_project_files answers the same case with an
  // error.
  EXPECT_EQ(ok_of(call("get_project_detail", {{"projectId", "nope"}})), "null");

  // The index covers the whole project, so the file outside the zones is counted as well.
  EXPECT_EQ(ok_json("sync_project_files", {{"projectId", id}}).size(), 3u);
  EXPECT_EQ(error("sync_project_files", {{"projectId", "nope"}}),
            "not found: Project not found: nope");
  // A root that can no longer be listed keeps the index, and the detail shows the stored rows.
  fs::rename(m_root, m_root.string() + "-moved");
  write_file_text(m_root, "now a file");
  EXPECT_EQ(error("sync_project_files", {{"projectId", id}}),
            "storage error: Failed to sync project files: Failed to read project directory " +
                m_root.string() + ": Not a directory");
  // The failed sync must not empty the index, and the detail passes over the failure and shows the
  // stored row.
  EXPECT_EQ(ok_json("get_project_detail", {{"projectId", id}})["inputFiles"].size(), 1u);
}

// The chat's mode of a project is kept with the workspace, so that a browser that has stored
// none opens the project in the mode it was made or last used in; it goes with the project.
TEST_F(ProjectCommands, TheProjectsModeIsKeptUntilTheProjectGoes) {
  const std::string id =
      ok_json("create_project", {{"name", "A"}, {"directoryPath", "~/m/a"}})["id"]
          .get<std::string>();
  // Creation stores no mode, so null means that none has been chosen.
  EXPECT_EQ(ok_of(call("get_project_mode", {{"projectId", id}})), "null");
  EXPECT_EQ(ok_of(call("set_project_mode", {{"projectId", id}, {"mode", "exec"}})), "null");
  EXPECT_EQ(ok_json("get_project_mode", {{"projectId", id}}).get<std::string>(), "exec");
  // The second mode replaces the first; a project has one mode at a time.
  EXPECT_EQ(ok_of(call("set_project_mode", {{"projectId", id}, {"mode", "study"}})), "null");
  EXPECT_EQ(ok_json("get_project_mode", {{"projectId", id}}).get<std::string>(), "study");

  // Only names of known modes are accepted, so a wrong one is stopped before it is stored.
  EXPECT_NE(
      error("set_project_mode", {{"projectId", id}, {"mode", "finalize"}}).find("unknown variant"),
      std::string::npos);
  EXPECT_EQ(error("set_project_mode", {{"projectId", "nope"}, {"mode", "exec"}}),
            "not found: Project not found: nope");
  // A stored text that is no mode reads as none.
  const auto garbled = testing_support::run_sqlite3(
      m_home.database_path(),
      "UPDATE settings SET value_json = '\"draft\"' WHERE key = 'project_mode:" + id + "';");
  ASSERT_EQ(garbled.status, 0) << garbled.output;
  EXPECT_EQ(ok_of(call("get_project_mode", {{"projectId", id}})), "null");

  // Stores a valid mode again, so that the deletion has a row to remove.
  ASSERT_EQ(ok_of(call("set_project_mode", {{"projectId", id}, {"mode", "plan"}})), "null");
  ok_of(call("delete_project", {{"projectId", id}}));
  const auto left = testing_support::run_sqlite3(
      m_home.database_path(), "SELECT count(*) FROM settings WHERE key LIKE 'project_mode:%';");
  // Counts the mode rows of all projects; sqlite3 ends its output with a line break.
  EXPECT_EQ(left.output, "0\n");
}

TEST_F(ProjectCommands, WorkspaceFolderAndZones) {
  // The answer is the full path with the tilde resolved, the same that the next read gives.
  EXPECT_EQ(ok_json("set_default_workspace_dir", {{"path", "~/elsewhere"}}).get<std::string>(),
            (m_home_path / "elsewhere").string());
  EXPECT_EQ(ok_json("get_default_workspace_dir").get<std::string>(),
            (m_home_path / "elsewhere").string());
  EXPECT_EQ(error("set_default_workspace_dir", {{"path", "a/../b"}}),
            "validation error: Invalid workspace directory: path traversal rejected");
  // Puts in a relative path, which depends on the current folder and is not used: the read falls
  // back to the default below the home.
  const auto updated = testing_support::run_sqlite3(
      m_home.database_path(),
      "UPDATE settings SET value_json = '\"relative/dir\"' WHERE key = 'workspace_directory';");
  ASSERT_EQ(updated.status, 0) << updated.output;
  EXPECT_EQ(ok_json("get_default_workspace_dir").get<std::string>(),
            (m_home_path / "ZEPT/Projects").string());
  // The default folder is made when it is asked for, so the caller can rely on its existence.
  EXPECT_TRUE(fs::is_directory(m_home_path / "ZEPT/Projects"));

  EXPECT_EQ(ok_of(call("scaffold_project_directory", {{"directoryPath", "~/s"}})), "null");
  for (const char* zone : {"input", "workings", "output"})
    EXPECT_TRUE(fs::is_directory(m_home_path / "s" / zone));
  // A plain file takes the name of the third zone, so making that zone has to fail.
  write_file_text(m_home_path / "t/output", "a file in the way");
  EXPECT_EQ(error("scaffold_project_directory", {{"directoryPath", "~/t"}}),
            "storage error: Failed to create output/ directory: Not a directory");
  // workings/ is made before output/ is tried and stays after the failure; the zones already laid
  // out are not taken back.
  EXPECT_TRUE(fs::is_directory(m_home_path / "t/workings"));
  // The wording for ".." here is "Invalid directory", while the forbidden folders are refused with
  // the words of create_project.
  EXPECT_EQ(error("scaffold_project_directory", {{"directoryPath", "~/../t"}}),
            "validation error: Invalid directory: path traversal rejected");
}

TEST_F(ProjectCommands, ConversationOfAProject) {
  const std::string id = make_project();
  auto untitled = ok_json("create_project_conversation", {{"projectId", id}});
  // An absent title gets this default.
  EXPECT_EQ(untitled["title"], "New Session");
  EXPECT_EQ(untitled["projectId"], id);
  EXPECT_EQ(untitled["createdAt"], untitled["updatedAt"]);
  // An empty title counts as given and is kept, so absent and empty must not be treated alike.
  EXPECT_EQ(ok_json("create_project_conversation", {{"projectId", id}, {"title", ""}})["title"],
            "");
  // The project is looked up first, so no conversation is made for an unknown one.
  EXPECT_EQ(error("create_project_conversation", {{"projectId", "nope"}}),
            "not found: Project not found: nope");
}

}  // namespace
}  // namespace zept::commands::projects
