// The folders that never serve as a project folder, by their canonical components.

#include "projects/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace zept::projects {
namespace {

namespace fs = std::filesystem;

TEST(ProtectedFolders, CoverTheSystemTheHomeAndItsAncestors) {
  testing_support::TempHome home;
  const fs::path h = fs::canonical(home.path());
  const struct {
    fs::path folder;
    bool is_protected;
  } cases[] = {
      {"/", true},
      {h, true},
      {h.parent_path(), true},
      {h / ".zept", true},
      {h / ".zept/x", true},
      {"/etc", true},
      {"/etc/zept", true},
      {"/usr/local/share", true},
      {"/var/lib/x", true},
      {"/run/user/0", true},
      {"/bin", true},
      {"/run/media/usb/projects", false},
      {h / "ZEPT/Projects/a", false},
      {h / "a/b", false},
      {"/srv/projects", false},
      {"/opt/work", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_protected_folder(c.folder), c.is_protected) << c.folder;

  // A home below a system folder keeps its own folders.
  setenv("HOME", "/var/home/u", 1);
  EXPECT_FALSE(is_protected_folder("/var/home/u/ZEPT/Projects"));
  EXPECT_TRUE(is_protected_folder("/var/home/u"));
  EXPECT_TRUE(is_protected_folder("/var/home"));
  EXPECT_TRUE(is_protected_folder("/var/home/other"));
}

}  // namespace
}  // namespace zept::projects
