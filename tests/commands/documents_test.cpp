// build_context_preview through the invoke handler, as the front end calls it: its argument, its
// answer's exact JSON, and a command thread that keeps answering after refused files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"

namespace zept::commands {
namespace {

namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

class BuildContextPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    m_root = fs::canonical(m_home.path());
  }
  testing_support::Answer preview(const json::Value& paths) {
    return invoke_command(m_state.get(), "build_context_preview", json::Value{{"paths", paths}});
  }

  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
  fs::path m_root;
};

TEST_F(BuildContextPreview, AnswersItsArgumentsAndItems) {
  EXPECT_EQ(ok_of(preview(json::Value::array())), R"j({"items":[],"summary":"0 context item(s)","redacted":false})j");
  EXPECT_EQ(error_of(invoke_command(m_state.get(), "build_context_preview")),
            "invalid args `paths` for command `build_context_preview`: command build_context_preview "
            "missing required key paths");
  EXPECT_TRUE(error_of(preview(json::Value{1})).starts_with("invalid args `paths` for command"));

  testing_support::write_file_text(m_root / "a.csv", "x,y\n1,2\n");
  const std::string answer = ok_of(preview(json::Value{(m_root / "a.csv").string()}));
  auto parsed = json::parse(answer);
  ASSERT_TRUE(parsed) << answer;
  const auto& item = (*parsed)["items"][0];
  const std::string expected_tail =
      "\"source\":\"" + (m_root / "a.csv").string() +
      "\",\"mime\":\"text/csv\",\"content\":\"| x | y | \\n| --- | --- | \\n| 1 | 2 | \\n\","
      "\"metadata\":{\"adapter\":\"csv\",\"confidence\":0.98,\"delimiter\":\",\",\"format\":\"csv\","
      "\"total_rows\":2}}],\"summary\":\"1 context item(s)\",\"redacted\":false}";
  EXPECT_EQ(answer, "{\"items\":[{\"id\":\"" + item["id"].get<std::string>() + "\"," + expected_tail);
  EXPECT_EQ(testing_support::run_sqlite3(m_home.database_path(), "SELECT count(*) FROM document_cache;").output, "1\n");

  EXPECT_EQ(error_of(preview(json::Value{(m_root / "a.csv").string(), "a/../b"})),
            "permission denied: path traversal rejected");
}

TEST_F(BuildContextPreview, RefusesPipesAndDevicesAndGoesOn) {
  ::mkfifo((m_root / "x.csv").c_str(), 0600);
  ::mkfifo((m_root / "p.txt").c_str(), 0600);
  EXPECT_EQ(error_of(preview(json::Value{(m_root / "x.csv").string()})),
            "not a regular file: " + (m_root / "x.csv").string());
  EXPECT_EQ(error_of(preview(json::Value{(m_root / "p.txt").string()})),
            "validation error: no adapter for " + (m_root / "p.txt").string());
  EXPECT_EQ(ok_of(preview(json::Value::array())), R"j({"items":[],"summary":"0 context item(s)","redacted":false})j");
}

}  // namespace
}  // namespace zept::commands
