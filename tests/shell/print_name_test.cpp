// The name the print dialog offers for printing to a file.

#include "shell/print_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zept::shell {
namespace {

TEST(PrintFileName, IsTheDocumentsOwnWithoutItsExtension) {
  struct Case {
    std::string title, name;
  };
  // Folders go first, then the extension: "output/plans/plan_1.md" gives "plan_1". The dot in
  // "v1.2 notes" starts no extension, and ".md" stays whole. Tabs, newlines and backslashes become
  // dashes; a title that leaves no usable name, such as "dir/" or "..", gives "document".
  const std::vector<Case> cases = {
      {"report.md", "report"},
      {"Q3 Audit – Summary.markdown", "Q3 Audit – Summary"},
      {"output/plans/plan_1.md", "plan_1"},
      {"  notes.txt  ", "notes"},
      {"v1.2 notes", "v1.2 notes"},
      {"Báo cáo quý.md", "Báo cáo quý"},
      {"a\tb\nc.md", "a-b-c"},
      {"back\\slash.md", "back-slash"},
      {".md", ".md"},
      {"", "document"},
      {"dir/", "document"},
      {"..", "document"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(print_file_base(c.title), c.name) << c.title;
}

}  // namespace
}  // namespace zept::shell
