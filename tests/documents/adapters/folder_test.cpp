// The folder adapter on real folders: the listing's form, its limit, and links to folders.

#include "documents/adapters/folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::documents::adapters::folder {
namespace {

namespace fs = std::filesystem;

// Runs the folder adapter on temporary folders and checks the JSON listing it returns. Each test
// fills a folder, calls extract and reads the first item, whose content is an array of entries and
// whose metadata carries the entry count. The first test pins the result for an empty folder down
// to the exact metadata text, the second the form of single entries, the last the cap on their
// number.
TEST(FolderAdapter, ListsAnEmptyFolder) {
  testing_support::TempDir dir;
  ASSERT_TRUE(FolderAdapter().can_handle(dir.path()));
  auto items = FolderAdapter().extract(dir.path());
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(items->front().content, "[]");
  EXPECT_EQ(items->front().mime, "inode/directory");
  EXPECT_EQ(items->front().source, fs::canonical(dir.path()).string());
  EXPECT_EQ(zept::json::dump(items->front().metadata), R"({"adapter":"folder","entry_count":0})");
}

TEST(FolderAdapter, ListsEntriesWithoutFollowingLinks) {
  testing_support::TempDir dir;
  const fs::path root = dir.path();
  testing_support::write_file_text(root / "a.txt", "12345");
  testing_support::write_file_text(root / ".hidden", "");
  fs::create_directories(root / "sub" / "inner");
  testing_support::write_file_text(root / "sub" / "deep.txt", "not listed");
  // can_handle accepts a link to a folder when it is the path asked about. Inside a listing the
  // link is an entry of its own, with is_dir false and len 0, and nothing of its target shows.
  fs::create_directory_symlink(root / "sub", root / "to_sub");
  ASSERT_TRUE(FolderAdapter().can_handle(root / "to_sub"));
  EXPECT_FALSE(FolderAdapter().can_handle(root / "a.txt"));
  EXPECT_FALSE(FolderAdapter().can_handle(root / "missing"));

  auto items = FolderAdapter().extract(root);
  ASSERT_TRUE(items) << items.error().display();
  const std::string& content = items->front().content;
  // One member per line, two blanks per level, members in byte order of their names.
  EXPECT_NE(
      content.find("  {\n    \"is_dir\": false,\n    \"len\": 5,\n    \"name\": \"a.txt\"\n  }"),
      std::string::npos)
      << content;
  auto listing = zept::json::parse_text(content);
  ASSERT_TRUE(listing);
  std::set<std::string> seen;
  for (const auto& entry : *listing) {
    const std::string name = entry["name"].get<std::string>();
    seen.insert(name);
    if (name == "sub") {
      EXPECT_EQ(entry, zept::json::Value({{"name", "sub"}, {"is_dir", true}, {"len", 0}}));
    }
    if (name == "to_sub") {
      EXPECT_EQ(entry, zept::json::Value({{"name", "to_sub"}, {"is_dir", false}, {"len", 0}}));
    }
  }
  // A set swallows a name listed twice, so the entry count is checked as well. inner and deep.txt
  // lie one level down and must be absent.
  EXPECT_EQ(seen, (std::set<std::string>{"a.txt", ".hidden", "sub", "to_sub"}));
  EXPECT_EQ(items->front().metadata["entry_count"], 4);
}

TEST(FolderAdapter, TakesTheFirstTwoHundredEntries) {
  testing_support::TempDir dir;
  for (int i = 0; i < 250; ++i)
    testing_support::write_file_text(dir.path() / ("f" + std::to_string(i)), "x");
  auto items = FolderAdapter().extract(dir.path());
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(zept::json::parse_text(items->front().content)->size(), 200u);
  // Counts the entries listed, not the 250 files in the folder. Which 200 are taken is left open.
  EXPECT_EQ(items->front().metadata["entry_count"], 200);
}

}  // namespace
}  // namespace zept::documents::adapters::folder
