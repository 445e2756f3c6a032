// excel_read's answers, byte for byte, for every workbook fixture of every format: the readers and
// the table writer are tuned for speed, and nothing of that may show in what the model reads.

#include "tools/utility/excel_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/fixture_table.hpp"
#include "support/sha256.hpp"
#include "test_paths.hpp"

namespace zept::tools::utility {
namespace {

namespace fs = std::filesystem;

struct Answer {
  std::string file;
  std::string arguments;
  std::string bytes;
  std::string sha256;
};

std::vector<Answer> recorded_answers() {
  std::vector<Answer> answers;
  for (auto& cells : testing_support::fixture_table_rows(fs::path(ZEPT_TEST_FIXTURES) /
                                                         "excel_read_answers.tsv")) {
    cells.resize(4);
    answers.push_back(
        {std::move(cells[0]), std::move(cells[1]), std::move(cells[2]), std::move(cells[3])});
  }
  return answers;
}

TEST(ExcelReadAnswers, AreTheRecordedBytesForEveryWorkbookFixture) {
  const auto answers = recorded_answers();
  ASSERT_EQ(answers.size(), 48u);
  const ExcelReadTool tool;
  for (const Answer& recorded : answers) {
    SCOPED_TRACE(recorded.file + " " + recorded.arguments);
    auto arguments = json::parse_text(recorded.arguments);
    ASSERT_TRUE(arguments);
    (*arguments)["path"] = (fs::path(ZEPT_TEST_FIXTURES) / "workbooks" / recorded.file).string();
    auto answer = tool.execute(std::move(*arguments), ToolContext{});
    ASSERT_TRUE(answer) << answer.error().display();
    (*answer)["path"] = recorded.file;  // the folder differs from machine to machine
    const std::string text = json::dump(*answer);
    EXPECT_EQ(std::to_string(text.size()), recorded.bytes);
    EXPECT_EQ(testing_support::sha256_hex(text), recorded.sha256) << text.substr(0, 400);
  }
}

}  // namespace
}  // namespace zept::tools::utility
