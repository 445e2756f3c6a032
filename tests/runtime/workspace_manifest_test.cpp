/*
 * Checks the text that lists a project's files by zone, each with its size and format, against
 * folders built on disk. The constants hold the fixed headings and rules, and the tests join them
 * in the manifest's order: root, input, workings, output, rules. A zone reads "currently empty"
 * when its folder has no file to list and "ready for usage" when there is no such folder.
 */
#include "runtime/workspace_manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace zept::runtime {
namespace {

namespace fs = std::filesystem;

// Makes a file of that size with the real truncate command.
void sized_file(const fs::path& path, std::uint64_t bytes) {
  fs::create_directories(path.parent_path());
  // The single quotes let the path hold spaces; the path itself must hold no single quote.
  const std::string command = "truncate -s " + std::to_string(bytes) + " '" + path.string() + "'";
  // A failed ASSERT here returns from the helper only; the calling test goes on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const std::string k_heading =
    "\n\n## Active Project Workspace Manifest (First-Class Harness Location)\n";
const std::string k_input_zone =
    "\n### Zone `input/` \u2014 Source files, reference raw documents, receipts, spreadsheets "
    "(Read-only)\n";
const std::string k_workings_zone =
    "\n### Zone `workings/` \u2014 Active editable workings, versioned spreadsheets (.xlsx, "
    ".csv), calculation scratchpads, draft docs (.docx, .md)\n";
const std::string k_output_zone =
    "\n### Zone `output/` \u2014 Final approved & presentable deliverables (e.g. final report "
    ".pdf, polished .xlsx, executive summary)\n";
const std::string k_rules =
    "\n### Harness Working Rules:\n"
    "- You have direct, first-class visibility of all files in `input/`. Reference or read them "
    "directly using `path: \"input/<filename>\"`.\n"
    "- Save intermediate editable workings, versioned spreadsheets (`.xlsx`, `.csv`), calculation "
    "scratchpads, and draft docs (`.docx`, `.md`) into `path: \"workings/<filename>\"`.\n"
    "- Final deliverables MUST be written to `output/` using `filesystem_write` with `path: "
    "\"output/<filename>\"`.\n";

TEST(ManifestSizeText, RoundsAsPrintfDoes) {
  // The unit is chosen from the byte count before rounding, so 1048575 is 1024.0 KB and not 1.00
  // MB. 1280 bytes are exactly 1.25 KB, a tie that rounds to the even digit, 1.2.
  const struct {
    std::uint64_t bytes;
    std::string_view text;
  } cases[] = {{0, "0 B"},           {1023, "1023 B"},    {1024, "1.0 KB"},
               {1280, "1.2 KB"},     {1536, "1.5 KB"},    {1048575, "1024.0 KB"},
               {1048576, "1.00 MB"}, {5767168, "5.50 MB"}};
  for (const auto& c : cases)
    EXPECT_EQ(manifest_size_text(c.bytes), c.text) << c.bytes;
}

TEST(WorkspaceManifest, ListsTheZonesOfARealFolder) {
  testing_support::TempDir dir;
  const auto root = dir.path() / "Proj";
  sized_file(root / "input" / "b.csv", 1280);
  sized_file(root / "input" / "A.csv", 1023);
  // A.csv and a.csv must be two files, which needs a case-sensitive file system. Names are listed
  // in byte order, so README and Report.XLSX come between them.
  sized_file(root / "input" / "a.csv", 1024);
  sized_file(root / "input" / "README", 0);
  sized_file(root / "input" / "Report.XLSX", 1536);
  // A trailing dot gives an empty format, whereas README, with no dot, is given `file`.
  sized_file(root / "input" / "notes.", 3);
  // Only the part after the last dot counts, so the format is gz.
  sized_file(root / "input" / "archive.tar.gz", 10);
  // Names that start with a dot are left out.
  sized_file(root / "input" / ".env", 10);
  sized_file(root / "input" / "sub" / "deep.csv", 10);
  // A link to a file is listed under its own name with the target's size, 1023 bytes; the link to
  // a folder is left out, as folders are.
  fs::create_symlink(root / "input" / "A.csv", root / "input" / "link.csv");
  fs::create_symlink(root / "input" / "sub", root / "input" / "sublink");
  // There is no workings/ yet, so the files of temp/ are shown in its place, under workings/
  // names.
  sized_file(root / "temp" / "big.bin", 1048576);
  sized_file(root / "temp" / "draft.md", 1048575);
  // A hidden file alone leaves the zone empty, though its folder exists.
  sized_file(root / "output" / ".keep", 0);

  EXPECT_EQ(build_workspace_manifest(root.string()),
            k_heading + "- Root Directory: `" + root.string() + "`\n" + k_input_zone +
                "  * `input/A.csv` (1023 B, format: `csv`)\n"
                "  * `input/README` (0 B, format: `file`)\n"
                "  * `input/Report.XLSX` (1.5 KB, format: `XLSX`)\n"
                "  * `input/a.csv` (1.0 KB, format: `csv`)\n"
                "  * `input/archive.tar.gz` (10 B, format: `gz`)\n"
                "  * `input/b.csv` (1.2 KB, format: `csv`)\n"
                "  * `input/link.csv` (1023 B, format: `csv`)\n"
                "  * `input/notes.` (3 B, format: ``)\n" +
                k_workings_zone +
                "  * `workings/big.bin` (1.00 MB, format: `bin`)\n"
                "  * `workings/draft.md` (1024.0 KB, format: `md`)\n" +
                k_output_zone + "  *(currently empty)*\n" + k_rules);

  // workings/ wins over temp/.
  fs::create_directories(root / "workings" / "only-folders");
  // An existing workings/ is used even when it holds no file, so nothing from temp/ appears any
  // more.
  const auto with_workings = build_workspace_manifest(root.string());
  EXPECT_NE(with_workings.find(k_workings_zone + "  *(currently empty)*\n"), std::string::npos);
  EXPECT_EQ(with_workings.find("big.bin"), std::string::npos);
}

TEST(WorkspaceManifest, AMissingRootIsReadyForUsageThreeTimes) {
  EXPECT_EQ(build_workspace_manifest("/nonexistent/zept-root"),
            k_heading + "- Root Directory: `/nonexistent/zept-root`\n" + k_input_zone +
                "  *(ready for usage)*\n" + k_workings_zone + "  *(ready for usage)*\n" +
                k_output_zone + "  *(ready for usage)*\n" + k_rules);
  testing_support::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // manifest is built. A plain file named input counts as a missing folder.
  std::ofstream(dir.path() / "input") << "a file, not a folder";
  EXPECT_NE(
      build_workspace_manifest(dir.path().string()).find(k_input_zone + "  *(ready for usage)*\n"),
      std::string::npos);
}

}  // namespace
}  // namespace zept::runtime
