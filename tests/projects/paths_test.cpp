// resolve_project_path and resolve_project_entry on a real folder with links inside it and links
// that lead out of it, and the lookup of an indexed file by its id.

#include "projects/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zept::projects {
namespace {

namespace fs = std::filesystem;

TEST(ResolveProjectPath, KeepsPathsInsideTheRoot) {
  testing_support::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "project";
  fs::create_directories(root / "inside");
  fs::create_directory_symlink("/", root / "out");
  fs::create_directory_symlink(root / "inside", root / "alias");
  fs::create_symlink("/etc/zept-missing", root / "dangling");
  const std::string escapes = "error: validation error: Target path escapes project root";
  const std::string empty = "error: validation error: Path cannot be empty";
  const std::string traversal = "error: validation error: Path traversal rejected";
  const struct {
    std::string relative;
    std::string expected;
  } cases[] = {
      {"/inside/a.txt", (root / "inside/a.txt").string()},
      {"\\\\new/b.txt", (root / "new/b.txt").string()},
      {"not/yet/there.md", (root / "not/yet/there.md").string()},
      {"/etc/x", (root / "etc/x").string()},
      // A link inside the project leads where it points: that is the path checked and opened.
      {"alias/a.txt", (root / "inside/a.txt").string()},
      {"alias", (root / "inside").string()},
      {".", root.string()},
      {"input\\", (root / "input\\").string()},
      // Only a ".." segment is a step out; two dots inside a name are part of the name.
      {"a..b", (root / "a..b").string()},
      {"input/report..txt", (root / "input/report..txt").string()},
      {"input/v1..2.csv", (root / "input/v1..2.csv").string()},
      {"...", (root / "...").string()},
      {"input/..\\x", (root / "input/..\\x").string()},
      {"..", traversal},
      {"../x", traversal},
      {"input/..", traversal},
      {"input/../../x", traversal},
      {"input//../x", traversal},
      {"/../x", traversal},
      {"\\/../x", traversal},
      {std::string("a\0b", 3), traversal},
      {"/", empty},
      {"///", empty},
      {"/\\", empty},
      {"//\\\\", empty},
      // "\" is a name character here, so what follows it keeps its "/" and joins as a rooted path.
      {"\\/etc/passwd", escapes},
      {"/\\/", escapes},
      {"out", escapes},
      {"out/etc/hostname", escapes},
      {"out/new/file.txt", escapes},
      // A link to nothing yet counts as its target, which creating the path would create.
      {"dangling", escapes},
      {"dangling/x", escapes},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_project_path(root, c.relative);
    EXPECT_EQ(resolved ? resolved->string() : "error: " + resolved.error().display(), c.expected)
        << c.relative;
  }
}

TEST(ResolveProjectPath, ComparesWithTheCanonicalRoot) {
  testing_support::TempDir dir;
  const fs::path real = fs::canonical(dir.path()) / "real";
  fs::create_directories(real / "input");
  fs::create_directory_symlink(real, dir.path() / "link");
  // A root stored through a link still holds its own files, and only them.
  auto inside = resolve_project_path(dir.path() / "link", "input/a.md");
  ASSERT_TRUE(inside) << inside.error().display();
  EXPECT_EQ(inside->string(), (real / "input/a.md").string());
  EXPECT_FALSE(resolve_project_path(dir.path() / "link", "/\\/tmp"));
  // A root that does not exist holds nothing: the nearest existing folder is outside it.
  EXPECT_FALSE(resolve_project_path(dir.path() / "missing", "a.md"));
}

// The entry itself, for deleting, moving and renaming: its folder checked, its own name kept, so a
// link is named as the link; what it leads to must lie inside all the same.
TEST(ResolveProjectEntry, NamesTheEntryAndChecksWhereItLeads) {
  testing_support::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "project";
  fs::create_directories(root / "inside");
  fs::create_directory_symlink("/", root / "out");
  fs::create_directory_symlink(root / "inside", root / "alias");
  const std::string escapes = "error: validation error: Target path escapes project root";
  const struct {
    std::string relative;
    std::string expected;
  } cases[] = {
      {"alias", (root / "alias").string()},
      {"alias/", (root / "alias").string()},
      {"alias/a.txt", (root / "inside/a.txt").string()},
      {"./inside//b.txt", (root / "inside/b.txt").string()},
      {"new/deep/c.txt", (root / "new/deep/c.txt").string()},
      {"input/.", (root / "input").string()},
      {".", root.string()},
      {"./", root.string()},
      {"out", escapes},
      {"out/etc", escapes},
      {"\\/etc/passwd", escapes},
      {"a/../b", "error: validation error: Path traversal rejected"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_project_entry(root, c.relative);
    EXPECT_EQ(resolved ? resolved->string() : "error: " + resolved.error().display(), c.expected)
        << c.relative;
  }
}

}  // namespace
}  // namespace zept::projects
