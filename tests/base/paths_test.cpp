/*
 * Checks expand_user_path and is_within, the first against real folders, links and permissions
 * made by each test. Inputs go through resolve, which turns a path or an error into one string, so
 * that one table column can hold either outcome. Relative texts depend on the current directory of
 * the process and "~" on the home folder, so the first test sets up both before its cases run. The
 * access test does its resolving in a forked child and reads the outcome back through a pipe.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.hpp"

namespace zept::paths {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempHome;

// Runs the test's code with the current directory in a folder of its own, restoring it after.
class InFolder {
 public:
  // The old directory is read in the initializer, before the body moves away; the other order
  // would remember the new folder.
  explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(m_previous); }

 private:
  fs::path m_previous;
};

// The "error: " prefix keeps a failure from passing for a path: "a/../b" gives "error: path
// traversal rejected".
std::string resolve(std::string_view text) {
  auto resolved = expand_user_path(text);
  return resolved ? resolved->string() : "error: " + resolved.error().to_string();
}

TEST(ExpandUserPath, ResolvesTextsAgainstHomeAndCurrentFolder) {
  TempHome home;
  TempDir work;
  // The temporary folder may itself lie behind a link; every expected path is in canonical form.
  const std::string h = fs::canonical(home.path()).string();
  const std::string w = fs::canonical(work.path()).string();
  std::ofstream(work.path() / "notes.txt") << "x";
  // Declared after `work`, so it is destroyed first and the process has left the folder before the
  // TempDir goes.
  InFolder in_work(work.path());

  // The null-byte texts carry explicit lengths, since a view of the bare literal would stop at the
  // null and test "a" or "". "~//etc/x" is expected outside home because what follows "~/" is
  // "/etc/x", absolute by itself.
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"  notes.txt  ", w + "/notes.txt"},
      {"\t\u00a0notes.txt\u3000", w + "/notes.txt"},
      {"missing/new.md", w + "/missing/new.md"},
      {"./a/./b/.", w + "/a/b"},
      {"a//b/", w + "/a/b"},
      {"", w},
      {"   ", w},
      {"~", h},
      {"~/docs/a.txt", h + "/docs/a.txt"},
      {"~//etc/x", "/etc/x"},
      {"~docs", w + "/~docs"},
      {"~\\docs\\a.txt", w + "/~\\docs\\a.txt"},
      {"a..b", w + "/a..b"},
      {"/tmp/../etc", "error: path traversal rejected"},
      {"a/../b", "error: path traversal rejected"},
      {"..", "error: path traversal rejected"},
      {"~/../x", "error: path traversal rejected"},
      {"/data/./x/.", "/data/x"},
      {std::string_view("a\0b", 3), "error: path contains null byte"},
      {std::string_view("\0", 1), "error: path contains null byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(ExpandUserPath, ResolvesLinksOfTheLongestExistingAncestor) {
  TempDir dir;
  // Made canonical first, so that the links left in the inputs are the ones created below.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "real/proj/sub");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "real", root / "linked");
  fs::create_directory_symlink(root / "outside", root / "real/proj/escape");
  // A link whose target does not exist yet names the place that writing through it would create.
  fs::create_symlink(root / "outside/later.txt", root / "real/proj/dangling");
  // Each target is relative to the link's own folder, so the two lead to each other and never to a
  // real entry.
  fs::create_symlink("loop_b", root / "loop_a");
  fs::create_symlink("loop_a", root / "loop_b");

  // In "linked/proj/new/file.txt" only "linked/proj" exists: it becomes "real/proj", and
  // "new/file.txt" is added unchanged.
  const struct {
    fs::path text;
    std::string expected;
  } cases[] = {
      {root / "linked/proj/sub", (root / "real/proj/sub").string()},
      {root / "linked/proj/new/file.txt", (root / "real/proj/new/file.txt").string()},
      {root / "real/proj/escape/x.txt", (root / "outside/x.txt").string()},
      {root / "real/proj/dangling", (root / "outside/later.txt").string()},
      {root / "loop_a/x", "error: invalid path: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.text.string()), c.expected) << c.text;
  }
}

TEST(ExpandUserPath, AFolderWithoutAccessIsAnInvalidPath) {
  TempDir dir;
  const fs::path locked = fs::canonical(dir.path()) / "locked";
  fs::create_directory(locked);
  // The child may run as another user, who must be able to pass through this folder for the
  // refusal to come from `locked` alone.
  chmod(dir.path().c_str(), 0755);
  // Mode 0 forbids looking up names inside `locked`, while `locked` itself can still be found
  // through its parent; hence one error and one path below.
  chmod(locked.c_str(), 0);
  // The super-user passes every access check, so the resolution runs in a child process that has
  // given up its privileges.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    // The group goes first, because after giving up the user id the process may no longer change
    // it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    const std::string out =
        resolve((locked / "inner.txt").string()) + "|" + resolve(locked.string());
    (void)!write(pipe_ends[1], out.data(), out.size());
    // _exit runs no destructors, so the child leaves the parent's temporary folder alone.
    _exit(0);
  }
  // While the parent held a write end open, the read loop below would never see the end of the
  // data.
  close(pipe_ends[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Comes before the ASSERT, which leaves the test when it fails, so the folder is accessible
  // again either way.
  chmod(locked.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child could not drop privileges";
  EXPECT_EQ(out, "error: invalid path: Permission denied|" + locked.string());
}

TEST(IsWithin, ComparesWholeComponents) {
  // "/home/u/proj2/a" starts with the characters of "/home/u/proj" but differs in the component
  // "proj2". A folder counts as within itself, and a trailing slash on the root changes nothing.
  const struct {
    std::string path;
    std::string root;
    bool within;
  } cases[] = {
      {"/home/u/proj", "/home/u/proj", true},    {"/home/u/proj/a/b.txt", "/home/u/proj", true},
      {"/home/u/proj/a", "/home/u/proj/", true}, {"/home/u/proj2/a", "/home/u/proj", false},
      {"/home/u", "/home/u/proj", false},        {"/other", "/home/u/proj", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
  }
}

}  // namespace
}  // namespace zept::paths
