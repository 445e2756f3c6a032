#include "base/files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zept::files {
namespace {

TEST(WriteAtomically, ReplacesTheContentAndKeepsThePermissionBits) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomically(path, "old"));
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  ASSERT_TRUE(write_atomically(path, "new content"));

  auto read = read_if_exists(path);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "new content");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace zept::files
