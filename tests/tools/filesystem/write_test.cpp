/*
 * Writes real files through the filesystem_write tool and checks both its answer and what is then
 * on disk. Each test gets a fresh temporary home, into which "~" in the paths leads; write returns
 * the JSON answer or the error text as one string, and content_of reads the file back. The
 * full-disk test runs the built program from a shell script instead, because the small disk exists
 * only inside that script's mount namespace.
 */
#include "tools/filesystem/write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "support/run_shell.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::tools::filesystem {
namespace {

namespace fs = std::filesystem;

// Reads every byte, newlines included; a file that can't be opened reads as empty text.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FilesystemWrite : public ::testing::Test {
 protected:
  // The tool answers with resolved paths, so the expected ones are built from a home without
  // links.
  void SetUp() override { home = fs::canonical(m_home.path()); }

  std::string write(const std::string& arguments) const {
    auto result = FilesystemWriteTool().execute(json::parse_text(arguments).value(), ToolContext{});
    return result ? json::dump(*result) : result.error().display();
  }

  testing_support::TempHome m_home;
  fs::path home;
};

TEST_F(FilesystemWrite, CreatesOverwritesAndAppends) {
  const std::string h = home.string();
  // The steps share one file and depend on their order. "é€" is 2 + 3 = 5 bytes, as bytes_written
  // counts bytes and not characters, and only those of the current call: the append reports 1
  // although the file then holds 6. The text "true" isn't a boolean, so that step overwrites, and
  // empty content is valid and empties the file.
  const struct {
    std::string arguments;
    std::string expected;
    std::string content_after;
  } steps[] = {
      {R"({"path": "~/new/deep/a.txt", "content": "é€"})",
       R"({"append":false,"bytes_written":5,"created":true,"path":")" + h + R"(/new/deep/a.txt"})",
       "é€"},
      {R"({"path": "~/new/deep/a.txt", "content": "x", "append": true})",
       R"({"append":true,"bytes_written":1,"created":false,"path":")" + h + R"(/new/deep/a.txt"})",
       "é€x"},
      {R"({"path": "~/new/deep/a.txt", "content": "y", "append": "true"})",
       R"({"append":false,"bytes_written":1,"created":false,"path":")" + h + R"(/new/deep/a.txt"})",
       "y"},
      {R"({"path": "~/new/deep/a.txt", "content": ""})",
       R"({"append":false,"bytes_written":0,"created":false,"path":")" + h + R"(/new/deep/a.txt"})",
       ""},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(write(step.arguments), step.expected) << step.arguments;
    EXPECT_EQ(content_of(home / "new/deep/a.txt"), step.content_after) << step.arguments;
  }
  EXPECT_EQ(write(R"({"path": "~/b.log", "content": "1", "append": true})"),
            R"({"append":true,"bytes_written":1,"created":true,"path":")" + h + R"(/b.log"})");
}

TEST_F(FilesystemWrite, RefusesBadInputAndTouchesNothing) {
  fs::create_directory(home / "folder");
  const struct {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"content": "x"})", "validation error: path is required"},
      {R"({"path": 5, "content": "x"})", "validation error: path is required"},
      {R"({"path": "~/c.txt"})", "validation error: content is required"},
      {R"({"path": "~/made/../c.txt", "content": "x"})",
       "permission denied: path traversal rejected"},
      {R"({"path": "~/folder", "content": "x"})", "Is a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.arguments), c.expected) << c.arguments;
  }
  // Dropping "made/.." from the refused path would give c.txt, and making its parent folders
  // before the check would leave made behind.
  EXPECT_FALSE(fs::exists(home / "c.txt"));
  EXPECT_FALSE(fs::exists(home / "made"));
  EXPECT_TRUE(fs::is_empty(home / "folder"));
}

TEST_F(FilesystemWrite, KeepsTheModeAndWritesThroughALink) {
  std::ofstream(home / "target.txt") << "old";
  ::chmod((home / "target.txt").c_str(), 0640);
  fs::create_symlink(home / "target.txt", home / "link.txt");
  EXPECT_EQ(write(R"({"path": "~/link.txt", "content": "new"})"),
            R"({"append":false,"bytes_written":3,"created":false,"path":")" +
                (home / "target.txt").string() + R"("})");
  // Replacing the link itself would leave a regular file here and the old text in the target.
  EXPECT_TRUE(fs::is_symlink(home / "link.txt"));
  EXPECT_EQ(content_of(home / "target.txt"), "new");
  EXPECT_EQ(fs::status(home / "target.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A real full disk: a 64 KiB tmpfs in a mount namespace of this test alone. The write of 100,000
// bytes fails, and the old file stays whole with no temporary file beside it.
TEST_F(FilesystemWrite, AFailedOverwriteLeavesTheOldFileWhole) {
  const fs::path disk = home / "disk";
  fs::create_directory(disk);
  // Making a mount namespace needs privileges that some environments don't give.
  if (testing_support::run_shell("unshare -m true 2>/dev/null && echo yes") != "yes\n") {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  const std::string zept = "ZEPT_CREDENTIAL_STORE=file HOME=" + home.string() + " " + ZEPT_BINARY;
  // 100,000 bytes exceed the disk's 65,536, and a run of plain letters needs no escaping in JSON
  // or in the shell's quotes.
  const std::string arguments = R"({"path": ")" + (disk / "keep.txt").string() +
                                R"(", "content": ")" + std::string(100'000, 'n') + R"("})";
  // The file is read and the folder listed inside the script, since the mount is gone once the
  // namespace ends. err.txt lies in the home, off the full disk, so the error text can still be
  // written. The bare echo ends the line that 'old content' leaves open.
  const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + disk.string() +
                             "' && printf 'old content' > '" + disk.string() + "/keep.txt' && " +
                             zept + " tool filesystem_write '" + arguments +
                             "' --yes 2>err.txt; echo rc=$?; tail -n 1 err.txt; cat '" +
                             disk.string() + "/keep.txt'; echo; ls '" + disk.string() + "'";
  // The unnamed stream closes at the end of this statement, so the script is complete before the
  // shell reads it.
  std::ofstream(home / "full.sh") << script;
  EXPECT_EQ(testing_support::run_shell("cd '" + home.string() + "' && unshare -m sh full.sh"),
            "rc=1\nNo space left on device\nold content\nkeep.txt\n");
}

}  // namespace
}  // namespace zept::tools::filesystem
