// submit_feedback and print_webview_window through the invoke handler.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "models/projects.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"

namespace zept::commands {
namespace {

using testing_support::invoke_command;
using testing_support::ok_of;

// Each test gets a state built by app::setup() over a temporary home. Commands go through that
// state, while sql() opens the same database file with the sqlite3 command line, so a stored row
// is checked without the code that wrote it.
class FeedbackCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }
  std::string sql(const std::string& statement) {
    return testing_support::run_sqlite3(m_home.database_path(), statement).output;
  }

  // Declared before the state, so it is destroyed after it and the home outlasts the state that
  // uses it.
  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(FeedbackCommand, StoresTheEntryTrimmedWithItsDefaults) {
  struct Case {
    std::string request;
    std::string error;   // empty: stored
    std::string stored;  // rating|category|message|contact of the new row
  };
  // The escapes are decoded by the JSON parser, so the first message is blanks around a newline
  // and an ideographic space: the trim has to know Unicode. A blank category becomes "general",
  // but " bug " keeps its blanks, unlike message and contact.
  const Case cases[] = {
      {R"({"category": "bug", "message": " \n\u3000 "})",
       "validation error: Feedback message must not be empty", ""},
      {R"({"category": "idea", "message": ""})",
       "validation error: Feedback message must not be empty", ""},
      {R"({"rating": 256, "category": "idea", "message": "x"})",
       "invalid args `request` for command `submit_feedback`: ", ""},
      {R"({"message": "x"})",
       "invalid args `request` for command `submit_feedback`: missing field `category`", ""},
      {R"({"rating": 5, "category": " \t", "message": "  two\nlines \n", "contact": "  "})", "",
       "5|general|two\nlines||"},
      {R"({"rating": null, "category": " bug ", "message": "m", "contact": " me@x "})", "",
       "| bug |m|me@x|"},
      {R"({"rating": 0, "category": "", "message": "m"})", "", "0|general|m||"},
  };
  for (const auto& c : cases) {
    // Leaves at most this case's row, which the count and the listing below rely on.
    sql("DELETE FROM user_feedback;");
    auto answer = invoke_command(m_state.get(), "submit_feedback",
                                 json::Value{{"request", json::parse_text(c.request).value()}});
    ASSERT_TRUE(answer.result) << c.request;
    if (!c.error.empty()) {
      ASSERT_FALSE(*answer.result) << c.request;
      // Only the start is compared, because the case with rating 256 does not spell out the rest
      // of its message.
      EXPECT_TRUE(answer.result->error().starts_with(c.error)) << answer.result->error();
      EXPECT_EQ(sql("SELECT count(*) FROM user_feedback;"), "0\n");
      continue;
    }
    ASSERT_TRUE(*answer.result) << c.request << ": " << answer.result->error();
    auto record = json::from_json_text<models::FeedbackRecord>(answer.result->value());
    ASSERT_TRUE(record) << answer.result->value();
    EXPECT_EQ(record->id.size(), 36u);
    // Index 14 follows 8 digits, a dash, 4 digits and a dash: it is the version digit of a UUID.
    EXPECT_EQ(record->id[14], '4');
    // The empty last column puts a bar after the contact, so blanks left at its end would show. A
    // null and an empty text both print as nothing.
    EXPECT_EQ(sql("SELECT rating, category, message, contact, '' FROM user_feedback WHERE id = '" +
                  record->id + "';"),
              c.stored + "\n");
    EXPECT_EQ(ok_of(invoke_command(m_state.get(), "list_feedback")),
              "[" + answer.result->value() + "]");
    // A limit of 0 means no rows, not a default.
    EXPECT_EQ(ok_of(invoke_command(m_state.get(), "list_feedback", json::Value{{"limit", 0}})),
              "[]");
  }
}

// The windows of a transport, recording what the commands ask of them.
class RecordingWindows : public app::WindowHost {
 public:
  Result<void> evaluate_script(std::string_view label, std::string_view script) override {
    // Recorded before the failure is decided, so a refused call counts too.
    calls.push_back(std::string(label) + ": " + std::string(script));
    if (fails)
      return fail(AppError::plain("the window is gone"));
    return {};
  }
  std::vector<std::string> calls;
  bool fails = false;
};

TEST(PrintWebviewWindow, AsksTheCallingWindowToPrint) {
  app::AppState state(nullptr, tools::ToolRegistry{});
  // Shared with the state, so the test can still switch it to failing and read its calls
  // afterwards.
  auto windows = std::make_shared<RecordingWindows>();
  state.set_window_host(windows);
  EXPECT_EQ(ok_of(invoke_command(&state, "print_webview_window")), "null");
  windows->fails = true;
  auto failed = invoke_command(&state, "print_webview_window");
  // The outer result says that an answer came, the inner one whether it succeeded.
  ASSERT_TRUE(failed.result && !*failed.result);
  EXPECT_EQ(failed.result->error(), "the window is gone");
  // Two entries for two commands: the failed one was not tried again.
  EXPECT_EQ(windows->calls,
            (std::vector<std::string>{"main: window.print()", "main: window.print()"}));
}

}  // namespace
}  // namespace zept::commands
