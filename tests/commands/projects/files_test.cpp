// The file commands of a project on real folders: the texts of their refusals, the zone guards
// of deletion, moves that never replace, imports that copy links as links, the preview reads at
// the size limit, and opening through the desktop's default handler (a stub program here).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/sync.hpp"
#include "support/file_text.hpp"
#include "support/project_commands.hpp"
#include "support/run_shell.hpp"

namespace zept::commands::projects {
namespace {

namespace fs = std::filesystem;
using testing_support::ok_of;
using testing_support::read_file_text;
using testing_support::write_file_text;

// Drives the file commands of one fresh project and compares both their answers and what they
// leave on disk. SetUp() makes the project, whose id the helpers send along; create() answers the
// list of indexed files, and create_error() the text of a refusal. Commands that take a fileId get
// it from id_of(), which resyncs the index first, so an id for a file that is to vanish must be
// fetched before the file is removed. OpenCommands adds a stub as the desktop's default program
// and reads back, line by line, what was handed to it.
class FileCommands : public testing_support::ProjectCommandsTest {
 protected:
  void SetUp() override {
    // The base goes first: make_project() works on the home and state that it sets up.
    ProjectCommandsTest::SetUp();
    m_id = make_project();
  }
  json::Value create(const std::string& path, const std::string& content = "x") {
    return ok_json("create_project_file",
                   {{"projectId", m_id}, {"relativePath", path}, {"content", content}});
  }
  std::string create_error(const std::string& path) {
    return error("create_project_file", {{"projectId", m_id}, {"relativePath", path}});
  }
  // The id of the indexed file at that path, after a fresh resync.
  std::string id_of(const std::string& path) {
    for (const auto& file : ok_json("sync_project_files", {{"projectId", m_id}})) {
      if (file["relativePath"] == path)
        return file["id"];
    }
    // No file has this id, so a command given it answers "not found" and the mismatch shows in the
    // failing check.
    return "<none>";
  }

  std::string m_id;
};

TEST_F(FileCommands, CreateWritesInsideAndRefusesWhatLeadsOut) {
  testing_support::TempDir outside;
  // A link inside the project that leads out of it. The text of "input/out/x.txt" looks harmless,
  // so only a check of the resolved path can refuse it.
  fs::create_directory_symlink(outside.path(), m_root / "input/out");
  const struct {
    std::string path;
    std::string error;
  } refusals[] = {
      {"input/../report.txt", "validation error: Path traversal rejected"},
      {"/", "validation error: Path cannot be empty"},
      {"/\\", "validation error: Path cannot be empty"},
      {"\\/etc/passwd", "validation error: Target path escapes project root"},
      {"input/out/x.txt", "validation error: Target path escapes project root"},
      {"input/out", "validation error: Target path escapes project root"},
  };
  // Two checks are at work here: ".." is refused from the text alone, while the escapes depend on
  // where the path leads.
  for (const auto& r : refusals)
    EXPECT_EQ(create_error(r.path), r.error) << r.path;
  // The refusals must come before any write, also for the path through the link.
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // One leading slash is dropped, so "/etc/x" means etc/x below the project root and not the
  // system folder.
  auto files = create("/etc/x", "inside");
  EXPECT_EQ(read_file_text(m_root / "etc/x"), "inside");
  // Just the new file is listed; the link input/out is not.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["relativePath"], "etc/x");

  // Parents are made, an existing file is replaced, no content means empty.
  create("workings/a/b/c.md", "one");
  EXPECT_EQ(ok_of(call("create_project_file",
                       {{"projectId", m_id}, {"relativePath", "workings/a/b/c.md"}}))
                    .find("workings/a/b/c.md") != std::string::npos,
            true);
  // Absent content empties the file; it does not leave the earlier "one" in place.
  EXPECT_EQ(read_file_text(m_root / "workings/a/b/c.md"), "");
  // A link inside the project is written through: the file it names changes, the link stays.
  fs::create_symlink(m_root / "etc/x", m_root / "input/alias");
  // Replacing the link by a plain file would leave etc/x at "inside", so both the link and its
  // target are checked.
  create("input/alias", "through");
  EXPECT_TRUE(fs::is_symlink(m_root / "input/alias"));
  EXPECT_EQ(read_file_text(m_root / "etc/x"), "through");
  // This would end at x inside the project, yet it is refused: a ".." part is not allowed even
  // where it does no harm.
  EXPECT_EQ(create_error("nope/../x"), "validation error: Path traversal rejected");
  EXPECT_EQ(error("create_project_file", {{"projectId", "nope"}, {"relativePath", "a"}}),
            "not found: Project not found: nope");

  EXPECT_EQ(ok_of(call("create_project_folder",
                       {{"projectId", m_id}, {"relativePath", "output/new/deep"}})),
            "null");
  // Asking again for a folder that exists is no error.
  EXPECT_EQ(ok_of(call("create_project_folder",
                       {{"projectId", m_id}, {"relativePath", "output/new/deep"}})),
            "null");
  EXPECT_TRUE(fs::is_directory(m_root / "output/new/deep"));
}

TEST_F(FileCommands, DeleteProtectsTheRootAndTheZones) {
  const std::string refused =
      "validation error: Cannot delete the project root or top-level harness zone";
  // The folder has to exist, so that its refusal is about the zone and not about a missing path.
  fs::create_directories(m_root / "temp");
  // The guard must compare cleaned paths: "./output", "input/." and "/input/" all name a zone, and
  // "." and "/" name the root.
  for (const char* path :
       {"/input/", "workings", "output", "temp", ".", "/", "input/", "./output", "input/."}) {
    EXPECT_EQ(error("delete_project_path", {{"projectId", m_id}, {"relativePath", path}}), refused)
        << path;
  }
  for (const char* zone : {"input", "workings", "output", "temp"})
    EXPECT_TRUE(fs::is_directory(m_root / zone));
  // A backslash is an ordinary character in a Linux name, so "input\" is another, missing entry
  // and not the zone.
  EXPECT_EQ(error("delete_project_path", {{"projectId", m_id}, {"relativePath", "input\\"}}),
            "not found: Path not found: input\\");
  // The message repeats the path as it was given, double slash included.
  EXPECT_EQ(
      error("delete_project_path", {{"projectId", m_id}, {"relativePath", "/input//gone.md"}}),
      "not found: Path not found: /input//gone.md");

  create("input/sub/a.md");
  create("input/b.md");
  testing_support::TempDir outside;
  write_file_text(outside.path() / "kept.txt", "k");
  // The link leads to a folder with a file in it, so a deletion that followed links would take
  // a.md along.
  fs::create_directory_symlink(m_root / "input/sub", m_root / "input/link");
  auto after =
      ok_json("delete_project_path", {{"projectId", m_id}, {"relativePath", "input/link"}});
  EXPECT_TRUE(fs::exists(m_root / "input/sub/a.md"));
  // A folder goes with its contents, and the answer is the index after that: of the two files only
  // b.md is left.
  after = ok_json("delete_project_path", {{"projectId", m_id}, {"relativePath", "input/sub"}});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["relativePath"], "input/b.md");
  EXPECT_FALSE(fs::exists(m_root / "input/sub"));
}

TEST_F(FileCommands, MoveAndRenameNeverReplaceAFile) {
  create("input/a.md", "a");
  create("input/b.md", "b");
  // A taken target is refused before anything moves, so both files keep their contents.
  EXPECT_EQ(error("move_project_path", {{"projectId", m_id},
                                        {"sourceRelativePath", "input/a.md"},
                                        {"targetRelativePath", "input/b.md"}}),
            "validation error: Target already exists: input/b.md");
  EXPECT_EQ(read_file_text(m_root / "input/a.md"), "a");
  EXPECT_EQ(read_file_text(m_root / "input/b.md"), "b");
  EXPECT_EQ(error("rename_project_path", {{"projectId", m_id},
                                          {"oldRelativePath", "input/zz.md"},
                                          {"newRelativePath", "input/y.md"}}),
            "not found: Source path does not exist: input/zz.md");

  // Must be read before the move, since id_of() resyncs and would no longer find the old path.
  const std::string old_id = id_of("input/a.md");
  // The folder output/new does not exist yet; the move makes the parents of its target.
  auto moved = ok_json("move_project_path", {{"projectId", m_id},
                                             {"sourceRelativePath", "input/a.md"},
                                             {"targetRelativePath", "output/new/a.md"}});
  EXPECT_EQ(read_file_text(m_root / "output/new/a.md"), "a");
  // A moved file is indexed as a new one, so ids held from before the move no longer lead to it.
  EXPECT_NE(id_of("output/new/a.md"), old_id);
  ok_json(
      "rename_project_path",
      {{"projectId", m_id}, {"oldRelativePath", "input/b.md"}, {"newRelativePath", "input/c.md"}});
  EXPECT_TRUE(fs::exists(m_root / "input/c.md"));
  // Renaming onto itself is no replacement.
  ok_json(
      "rename_project_path",
      {{"projectId", m_id}, {"oldRelativePath", "input/c.md"}, {"newRelativePath", "/input/c.md"}});
  // Without its leading slash the target equals the source. That must neither count as a taken
  // target nor lose the content.
  EXPECT_EQ(read_file_text(m_root / "input/c.md"), "b");
}

// Two dots inside a name are part of it: the file is created, previewed, renamed and deleted.
TEST_F(FileCommands, NamesWithTwoDotsAreOrdinaryNames) {
  // The check for ".." has to look at whole path parts. A search for two dots anywhere in the text
  // would refuse "v1..2.csv".
  create("input/v1..2.csv", "a,b\n1,2\n");
  EXPECT_EQ(ok_json("read_project_file_content", {{"fileId", id_of("input/v1..2.csv")}}),
            "a,b\n1,2\n");
  ok_json("rename_project_path", {{"projectId", m_id},
                                  {"oldRelativePath", "input/v1..2.csv"},
                                  {"newRelativePath", "input/v2..3.csv"}});
  EXPECT_EQ(read_file_text(m_root / "input/v2..3.csv"), "a,b\n1,2\n");
  ok_json("delete_project_path", {{"projectId", m_id}, {"relativePath", "input/v2..3.csv"}});
  EXPECT_FALSE(fs::exists(m_root / "input/v2..3.csv"));
  // The counterpart: here ".." is a part of its own, and it is refused although the path leads
  // back into input.
  EXPECT_EQ(error("rename_project_path", {{"projectId", m_id},
                                          {"oldRelativePath", "input/../input/a.md"},
                                          {"newRelativePath", "input/b.md"}}),
            "validation error: Path traversal rejected");
}

TEST_F(FileCommands, ImportCopiesWhatItWasGivenAndLinksAsLinks) {
  testing_support::TempDir outside;
  write_file_text(outside.path() / "secret.txt", "secret");
  write_file_text(outside.path() / "pack/doc.md", "doc");
  // One link to a file and one to a folder, both leading out of the imported folder.
  fs::create_symlink(outside.path() / "secret.txt", outside.path() / "pack/secret-link");
  fs::create_directory_symlink("/etc", outside.path() / "pack/etc-link");
  write_file_text(outside.path() / "single.csv", "a,b\n");

  // The missing source comes first and is passed over, and the other two still arrive. "/imported"
  // is taken below the zone, its leading slash dropped.
  auto files = ok_json("import_project_files",
                       {{"projectId", m_id},
                        {"targetZone", "input"},
                        {"targetDirectory", "/imported"},
                        {"sourcePaths",
                         {(outside.path() / "missing").string(), (outside.path() / "pack").string(),
                          (outside.path() / "single.csv").string()}}});
  // An imported folder keeps its own name below the target directory.
  const fs::path pack = m_root / "input/imported/pack";
  EXPECT_EQ(read_file_text(pack / "doc.md"), "doc");
  // Stops the test if a copy was made instead, because read_symlink() throws for anything but a
  // link.
  ASSERT_TRUE(fs::is_symlink(pack / "secret-link"));
  // The link's text is carried over unchanged, so it still names the file outside and "secret" is
  // not copied in.
  EXPECT_EQ(fs::read_symlink(pack / "secret-link"), outside.path() / "secret.txt");
  EXPECT_TRUE(fs::is_symlink(pack / "etc-link"));
  EXPECT_EQ(read_file_text(m_root / "input/imported/single.csv"), "a,b\n");
  // The index never lists what the links lead to.
  for (const auto& file : files)
    EXPECT_EQ(file["relativePath"].get<std::string>().find("link"), std::string::npos);

  // The target input/ lies inside the source here, so a recursive copy would keep meeting its own
  // output.
  EXPECT_EQ(
      error("import_project_files",
            {{"projectId", m_id}, {"targetZone", "input"}, {"sourcePaths", {m_root.string()}}}),
      "validation error: Cannot import a folder into itself: " + m_root.string());
  // With no sources at all, the refusal can only come from the target directory.
  EXPECT_EQ(error("import_project_files", {{"projectId", m_id},
                                           {"targetZone", "input"},
                                           {"targetDirectory", "new/../../x"},
                                           {"sourcePaths", json::Value::array()}}),
            "validation error: Path traversal rejected");
  // The zone is checked like the directory: an absolute path given as zone must not replace the
  // project root.
  EXPECT_EQ(error("import_project_files", {{"projectId", m_id},
                                           {"targetZone", "/tmp/zept-elsewhere"},
                                           {"sourcePaths", json::Value::array()}}),
            "validation error: Target path escapes project root");
  EXPECT_FALSE(fs::exists("/tmp/zept-elsewhere"));
  // The refused "new/../../x" must not leave its first folder behind.
  EXPECT_FALSE(fs::exists(m_root / "input/new"));
}

// The limit is 20 * 1024 * 1024 = 20971520 bytes and belongs to the allowed range; one byte more
// is refused.
TEST_F(FileCommands, PreviewReadsUpToTheLimitAndRefusesMore) {
  create("input/exact.txt");
  create("input/over.txt");
  create("input/bad.txt");
  create("input/empty.txt", "");
  // Grows the file with zero bytes. Those are valid UTF-8, so the read of exactly the limit can
  // succeed as text.
  testing_support::run_shell("truncate -s 20971520 '" + (m_root / "input/exact.txt").string() +
                             "'");
  testing_support::run_shell("truncate -s 20971521 '" + (m_root / "input/over.txt").string() + "'");
  write_file_text(m_root / "input/bad.txt", "a\xff\xfe");

  const std::string exact =
      ok_json("read_project_file_content", {{"fileId", id_of("input/exact.txt")}})
          .get<std::string>();
  EXPECT_EQ(exact.size(), 20971520u);
  const std::string too_big =
      "validation error: File exceeds 20MB size limit for in-app preview. Please open it in your "
      "system app.";
  EXPECT_EQ(error("read_project_file_content", {{"fileId", id_of("input/over.txt")}}), too_big);
  // The limit counts the bytes of the file, so it is the same for the text and the base64 reads.
  EXPECT_EQ(error("read_project_file_base64", {{"fileId", id_of("input/over.txt")}}), too_big);

  const std::string bad = id_of("input/bad.txt");
  EXPECT_EQ(error("read_project_file_content", {{"fileId", bad}}),
            "storage error: Failed to read file content: stream did not contain valid UTF-8");
  // The same file that cannot be read as text comes through as base64: the bytes 61 ff fe give the
  // groups 24, 31, 63 and 62, which are Y, f, / and +.
  EXPECT_EQ(ok_json("read_project_file_base64", {{"fileId", bad}}), "Yf/+");
  // An empty file is a valid preview with empty content, not an error.
  EXPECT_EQ(ok_json("read_project_file_base64", {{"fileId", id_of("input/empty.txt")}}), "");
  EXPECT_EQ(ok_json("read_project_file_content", {{"fileId", id_of("input/empty.txt")}}), "");

  EXPECT_EQ(error("read_project_file_content", {{"fileId", "no-such-id"}}),
            "not found: File not found: no-such-id");
  // Fetched while the file still exists. The index row then outlives the file, which gives another
  // message than an unknown id.
  const std::string gone = id_of("input/bad.txt");
  fs::remove(m_root / "input/bad.txt");
  EXPECT_EQ(error("read_project_file_base64", {{"fileId", gone}}),
            "not found: File does not exist on disk: input/bad.txt");
}

// A home whose desktop hands every file and folder to a stub that writes down what it got.
class OpenCommands : public FileCommands {
 protected:
  void SetUp() override {
    FileCommands::SetUp();
    m_record = m_home_path / "opened.txt";
    const fs::path script = m_home_path / "stub.sh";
    // Each start of the stub appends its first argument as one line, so the record keeps the order
    // of the openings.
    write_file_text(script, "#!/bin/sh\necho \"$1\" >> '" + m_record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file_text(
        m_home_path / ".local/share/applications/zept-stub.desktop",
        "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + script.string() +
            " %u\nMimeType=text/markdown;text/plain;inode/directory;application/x-desktop;"
            "application/x-shellscript;\n");
    std::string defaults = "[Default Applications]\n";
    // The types that could run are given to the stub as well. If such a file were opened itself,
    // its own path would appear in the record instead of its folder's.
    for (const char* type : {"text/markdown", "text/plain", "inode/directory",
                             "application/x-desktop", "application/x-shellscript"}) {
      defaults += std::string(type) + "=zept-stub.desktop\n";
    }
    write_file_text(m_home_path / ".config/mimeapps.list", defaults);
    // Points the lookup of default programs at the files just written, replacing values that may
    // already be set.
    setenv("XDG_DATA_HOME", (m_home_path / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home_path / ".config").c_str(), 1);
    // No socket exists at this address, so the opening cannot go through the session bus of the
    // machine running the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_home_path / "no-bus").string()).c_str(),
           1);
  }

  // Waits for the stub's next line.
  std::string next_opened() {
    // The stub runs as a process of its own and may write after the command has answered, hence
    // the polling with an upper limit.
    const Deadline deadline = deadline_after(std::chrono::seconds(30));
    while (Clock::now() < deadline) {
      // The whole record is read each time. It does not exist before the stub's first run, so the
      // read has to cope with that.
      const std::string text = read_file_text(m_record);
      // Only a line with its end counts, so one that is half written is left for the next round.
      const auto end = text.find('\n', m_read);
      if (end != std::string::npos) {
        std::string line = text.substr(m_read, end - m_read);
        // Moves past the line break. With "a\nb\n" the first call returns "a" and leaves 2, the
        // second returns "b" and leaves 4.
        m_read = end + 1;
        return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Fails the caller's comparison instead of waiting without end.
    return "<nothing opened>";
  }

  fs::path m_record;
  // Offset of the first character not yet returned; it carries over from one next_opened() to the
  // next.
  std::size_t m_read = 0;
};

TEST_F(OpenCommands, OpensDocumentsAndOnlyRevealsWhatCouldRun) {
  create("input/a.md", "# a");
  create("input/tool.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/zept-ran\n");
  create("input/run.sh", "#!/bin/sh\ntouch /tmp/zept-ran\n");
  // The script can be run directly, while the desktop entry has no such bit set here; both must be
  // treated as things that could run.
  fs::permissions(m_root / "input/run.sh", fs::perms::owner_exec, fs::perm_options::add);

  EXPECT_EQ(ok_of(call("open_project_file", {{"fileId", id_of("input/a.md")}})), "null");
  // Each opening is awaited before the next command, since two stubs running at once could write
  // in either order.
  EXPECT_EQ(next_opened(), (m_root / "input/a.md").string());
  for (const char* path : {"input/tool.desktop", "input/run.sh"}) {
    EXPECT_EQ(ok_of(call("open_project_file", {{"fileId", id_of(path)}})), "null");
    // The containing folder is opened instead of the file, so nothing is started.
    EXPECT_EQ(next_opened(), (m_root / "input").string()) << path;
  }
  EXPECT_EQ(ok_of(call("open_project_directory", {{"projectId", m_id}})), "null");
  EXPECT_EQ(next_opened(), m_root.string());

  // Taken before the removal, as a resync would drop the row and turn the answer into "not found".
  const std::string stale = id_of("input/a.md");
  fs::remove(m_root / "input/a.md");
  EXPECT_EQ(error("open_project_file", {{"fileId", stale}}),
            "storage error: Failed to open file: No such file or directory");
  EXPECT_EQ(error("open_project_file", {{"fileId", "no-such-id"}}),
            "not found: File not found: no-such-id");
  // Only the folder goes. The project's record is still there, so the failure comes from opening
  // and not from the lookup.
  fs::remove_all(m_root);
  EXPECT_EQ(error("open_project_directory", {{"projectId", m_id}}),
            "storage error: Failed to open directory: No such file or directory");
}

}  // namespace
}  // namespace zept::commands::projects
