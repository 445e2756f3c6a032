// resolve_project_path on a real folder with a link that leads out of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "projects/paths.hpp"
#include "support/temp_dir.hpp"

namespace zept::projects {
namespace {

namespace fs = std::filesystem;

TEST(ResolveProjectPath, KeepsPathsInsideTheRoot) {
  testing_support::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "inside");
  fs::create_directory_symlink("/", root / "out");
  const struct {
    std::string relative;
    std::string expected;
  } cases[] = {
      {"/inside/a.txt", (root / "inside/a.txt").string()},
      {"\\\\new/b.txt", (root / "new/b.txt").string()},
      {"a..b", "error: validation error: Path traversal rejected"},
      {std::string("a\0b", 3), "error: validation error: Path traversal rejected"},
      {"/\\/", "error: validation error: Path cannot be empty"},
      {"out/etc/hostname", "error: validation error: Target path escapes project root"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_project_path(root, c.relative);
    EXPECT_EQ(resolved ? resolved->string() : "error: " + resolved.error().display(), c.expected) << c.relative;
  }
}

}  // namespace
}  // namespace zept::projects
