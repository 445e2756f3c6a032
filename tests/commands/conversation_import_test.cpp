// import_chatgpt_conversations through the invoke handler, with export files as fixtures and the
// stored rows read back with the sqlite3 command line.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands {
namespace {

using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

class ChatGptImport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }
  testing_support::Answer import(const std::string& content,
                                 std::optional<std::string> agent = std::nullopt) {
    auto payload = json::Value::object();
    payload["jsonContent"] = content;
    if (agent)
      payload["agentId"] = *agent;
    return invoke_command(m_state.get(), "import_chatgpt_conversations", payload);
  }
  std::string sql(const std::string& statement) {
    auto result = testing_support::run_sqlite3(m_home.database_path(), statement);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(ChatGptImport, StoresEveryItemWithItsMessagesInBranchOrder) {
  const std::string two_items = R"([
    {"title": null, "mapping": {
      "b": {"message": {"author": {"role": "assistant"}, "content": {"parts": ["Second"]}},
            "parent": "a", "children": []},
      "a": {"message": {"author": {"role": "user"}, "content": {"parts": ["First", {"x": 1}, "line"]}},
            "parent": null, "children": ["b"]}}},
    {"title": "No messages"}
  ])";
  const std::string answer = ok_of(import(two_items, "no-such-agent"));
  auto ids = json::parse_text(answer);
  ASSERT_TRUE(ids && ids->is_array() && ids->size() == 2) << answer;
  const std::string first = (*ids)[0].get<std::string>();
  EXPECT_EQ(sql("SELECT title, agent_id, quote(project_id) FROM conversations WHERE id = '" +
                first + "';"),
            "Imported ChatGPT Conversation|no-such-agent|NULL\n");
  EXPECT_EQ(sql("SELECT role || ':' || content FROM messages WHERE conversation_id = '" + first +
                "' ORDER BY created_at;"),
            "user:First\nline\nassistant:Second\n");
  EXPECT_EQ(sql("SELECT count(DISTINCT created_at) FROM messages;"), "2\n");
  EXPECT_EQ(
      sql("SELECT title FROM conversations WHERE id = '" + (*ids)[1].get<std::string>() + "';"),
      "No messages\n");

  // The reference fixture of the reader: four items, branches, null nodes and mixed parts.
  const std::string fixture = testing_support::read_file_text(std::string(ZEPT_TEST_FIXTURES) +
                                                              "/chat_export/conversations.json");
  auto more = json::parse_text(ok_of(import(fixture)));
  ASSERT_TRUE(more && more->is_array());
  EXPECT_EQ(more->size(), 4u);
  EXPECT_EQ(sql("SELECT count(*) FROM conversations;"), "6\n");
}

TEST_F(ChatGptImport, AFailedImportStoresNothing) {
  EXPECT_EQ(error_of(import(R"({"conversations": []})")),
            "validation error: Invalid ChatGPT export JSON: invalid type: map, expected a "
            "sequence");
  EXPECT_TRUE(error_of(import("[] x"))
                  .starts_with("validation error: Invalid ChatGPT export JSON: parse error at "
                               "line 1, column 4"));
  // The second conversation cannot be stored: the first must not stay behind.
  sql("CREATE TRIGGER refuse_second BEFORE INSERT ON conversations WHEN NEW.title = 'second' "
      "BEGIN SELECT RAISE(ABORT, 'second refused'); END;");
  EXPECT_EQ(error_of(import(R"([{"title": "first", "mapping": {"a": {"message": {"author":
                {"role": "user"}, "content": {"parts": ["hi"]}}}}}, {"title": "second"}])")),
            "storage error: second refused");
  EXPECT_EQ(sql("SELECT count(*) FROM conversations; SELECT count(*) FROM messages;"), "0\n0\n");
}

}  // namespace
}  // namespace zept::commands
