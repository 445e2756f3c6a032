#include "runtime/execution/stored_history.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/db/conversations.hpp"
#include "support/storage_fixture.hpp"
#include "support/storage_records.hpp"

namespace zept::runtime::execution {
namespace {

using models::MessageRole;
using storage::db::conversations::insert_message;
using storage::db::conversations::upsert_conversation;
using testing_support::at;
using testing_support::make_conversation;

// A history read whole and compacted by compact_history is what a run sent before the stored
// history was read piece by piece; the two must not differ, cached or not.
class StoredHistoryTest : public testing_support::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(upsert_conversation(db(), make_conversation(conversation, std::nullopt, 0)));
  }

  void add(MessageRole role, std::string content) {
    models::MessageRecord message;
    message.id = conversation + "-m" + std::to_string(++m_added);
    message.conversation_id = conversation;
    message.role = role;
    message.content = std::move(content);
    message.tool_call_id =
        role == MessageRole::Tool ? std::optional<std::string>("call") : std::nullopt;
    message.created_at = at(m_added);
    ASSERT_TRUE(insert_message(db(), message));
  }

  // What compact_history makes of every stored message, and its summary.
  std::pair<std::vector<providers::ChatMessage>, std::optional<std::string>> expected() {
    auto stored = storage::db::conversations::list_messages(db(), conversation);
    EXPECT_TRUE(stored);
    std::vector<providers::ChatMessage> messages;
    for (auto& m : *stored)
      messages.push_back(
          {std::string(json::to_text(m.role)), m.content, std::nullopt, std::nullopt});
    auto summary = compact_history(messages, ContextBudget{});
    return {messages, summary};
  }

  void expect_as_whole(const std::string& when) {
    const auto [messages, summary] = expected();
    auto loaded = load_stored_history(db(), conversation);
    ASSERT_TRUE(loaded) << when;
    EXPECT_EQ(loaded->summary, summary) << when;
    EXPECT_EQ(loaded->messages, messages) << when;
    std::uint64_t tokens = 0;
    auto stored = storage::db::conversations::list_messages(db(), conversation);
    for (auto& m : *stored)
      tokens += estimate_message_tokens(
          {std::string(json::to_text(m.role)), m.content, m.tool_call_id, std::nullopt});
    EXPECT_EQ(stored_history_tokens(db(), conversation), tokens) << when;
  }

  // Named after the test: what one test's reads kept is never another's.
  std::string conversation = ::testing::UnitTest::GetInstance()->current_test_info()->name();

 private:
  int m_added = 0;
};

TEST_F(StoredHistoryTest, IsTheWholeHistoryCompactedAtEveryLength) {
  expect_as_whole("empty");
  add(MessageRole::User, "a task\nin two lines");
  add(MessageRole::Assistant, "a short answer");
  expect_as_whole("small: nothing is compacted");
  // Runs of a long session: each a task, two tool results and a long answer. The history is read
  // after every one, so most of its messages come from what earlier reads kept.
  for (int run = 0; run < 6; ++run) {
    add(MessageRole::User, "task " + std::to_string(run));
    add(MessageRole::Tool, "result\n" + std::string(3000, 'r'));
    add(MessageRole::Tool, "second result");
    add(MessageRole::Assistant,
        "Answer " + std::to_string(run) + "\n" + std::string(40000, 'x') + " đợi");
    expect_as_whole("after run " + std::to_string(run));
  }
  // Tool results where the newest messages begin: the split moves past them.
  add(MessageRole::Tool, "late result");
  add(MessageRole::System, "a note");
  expect_as_whole("tool results at the split");
}

TEST_F(StoredHistoryTest, OnlyTheNewestAreWholeAndNoMoreThanThem) {
  for (int i = 0; i < 20; ++i)
    add(i % 2 == 0 ? MessageRole::User : MessageRole::Assistant, std::string(20000, 'y'));
  auto loaded = load_stored_history(db(), conversation);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->summary);
  ASSERT_EQ(loaded->messages.size(), 7u);
  EXPECT_EQ(loaded->messages[0].role, "system");
  EXPECT_EQ(loaded->messages[1].content.size(), 20000u);
  EXPECT_EQ(stored_history_tokens(db(), "no such conversation"), 0u);
}

}  // namespace
}  // namespace zept::runtime::execution
