/*
 * Checks which files an @mention in a prompt may bring in, and how context items are joined into
 * one text. A bare name is looked up in the project's root and its zone folders, and a match
 * counts only if the real file lies inside the root.
 */
#include "runtime/execution/attachments.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/paths.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::runtime::execution {
namespace {

namespace fs = std::filesystem;
using testing_support::write_file_text;

TEST(MentionedFiles, AreFoundInTheProjectZonesAndNeverOutside) {
  testing_support::TempDir folder;
  const auto root = folder.path() / "project";
  for (const char* zone : {"input", "workings", "output"})
    fs::create_directories(root / zone);
  write_file_text(root / "input" / "data.csv", "a\n");
  write_file_text(root / "output" / "report.xlsx", "x");
  write_file_text(root / "notes.md", "n");
  write_file_text(folder.path() / "outside.csv", "secret\n");
  // The link sits inside the project but its target does not, so a check of the path alone would
  // let it through.
  fs::create_symlink(folder.path() / "outside.csv", root / "input" / "leak.csv");
  fs::create_directories(paths::data_directory());
  write_file_text(paths::data_directory() / "keys.json", "{}");
  fs::create_symlink(paths::data_directory() / "keys.json", root / "app.json");

  // Results follow the order of first mention, and repeating data.csv, bare or with its folder,
  // adds no second entry. Names that match nothing are dropped without an error.
  const auto found = find_mentioned_files(
      "@data.csv @report.xlsx @notes.md and @data.csv again; @../outside.csv @leak.csv "
      "@/etc/passwd.txt @app.json @missing.csv @input/data.csv",
      root);
  EXPECT_EQ(found, (std::vector<fs::path>{root / "input" / "data.csv",
                                          root / "output" / "report.xlsx", root / "notes.md"}));
}

TEST(ContextText, JoinsItemsAsSections) {
  models::ContextPreview preview;
  preview.items.push_back({"1", "a.md", std::nullopt, "alpha", json::Value::object()});
  preview.items.push_back({"2", "b.csv", std::nullopt, "beta", json::Value::object()});
  // The blank line stands between sections only, with none after the last.
  EXPECT_EQ(context_text(preview), "### a.md\nalpha\n\n### b.csv\nbeta");
  EXPECT_EQ(context_text({}), "");
}

}  // namespace
}  // namespace zept::runtime::execution
