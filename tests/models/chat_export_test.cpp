/*
 * Checks how a ChatGPT export is read, planned and stored. The text first becomes items through
 * deserialize_chatgpt_conversation_list, and plan_chatgpt_import turns these into conversations
 * and messages without a database; import_chatgpt_conversations covers the whole way from text to
 * stored rows. One fixture and one expected message list serve both levels, so plan and database
 * are held to the same order. The remaining cases feed broken or deeply nested text and compare
 * the exact fault.
 */
#include "models/chat_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/uuid.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::models {
namespace {

using std::chrono::milliseconds;

// A file that cannot be opened gives an empty string and no error, so a wrong fixture path shows
// up only when the caller tries to parse the text.
std::string fixture() {
  std::ifstream in(std::string(ZEPT_TEST_FIXTURES) + "/chat_export/conversations.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds what the export itself decides. The time is left out because it follows from the message's
// place in the list.
struct Expected {
  MessageRole role;
  std::string content;
};

// Message i has to be dated start plus i milliseconds: with a start of 12:00:00.000 the third one
// carries 12:00:00.002. These distinct times let messages sorted by time keep the order of the
// conversation.
void expect_messages(const std::vector<MessageRecord>& messages,
                     const std::vector<Expected>& expected, Timestamp start) {
  // Keeps the loop from indexing past the end of messages. A failed ASSERT leaves only this
  // helper; the calling test is marked as failed but runs on.
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i].role, expected[i].role) << i;
    EXPECT_EQ(messages[i].content, expected[i].content) << i;
    EXPECT_EQ(messages[i].created_at, start + milliseconds(i)) << i;
    EXPECT_FALSE(messages[i].tool_call_id);
    EXPECT_TRUE(messages[i].metadata.is_null());
  }
}

// The first conversation branches after the question: the walk takes the branch its parent lists
// first, then the other. Node ids are chosen so that their own order is not the conversation's.
const std::vector<Expected> k_trip = {
    {MessageRole::User, "Where should we go\nin June?"},
    {MessageRole::Assistant, "Try the mountains."},
    {MessageRole::User, "  Which trail?  "},
    {MessageRole::Tool, "{\"trails\": 3}"},
    {MessageRole::Assistant, "Try the coast."},
};

TEST(ChatExportPlan, FollowsTheParentChainAndSkipsWhatCarriesNoMessage) {
  auto items = deserialize_chatgpt_conversation_list(fixture());
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 4u);

  // A fixed time is passed in, so the planned times can be compared exactly.
  const Timestamp now = *time::parse_rfc3339("2024-06-01T12:00:00Z");
  auto planned = plan_chatgpt_import(*items, "agent-1", now);
  ASSERT_EQ(planned.size(), 4u);

  const auto& trip = planned[0];
  EXPECT_EQ(trip.conversation.title, "Trip planning");
  EXPECT_EQ(trip.conversation.agent_id, "agent-1");
  EXPECT_FALSE(trip.conversation.project_id);
  EXPECT_EQ(trip.conversation.created_at, now);
  EXPECT_EQ(trip.conversation.updated_at, now);
  EXPECT_TRUE(uuid::is_uuid(trip.conversation.id));
  expect_messages(trip.messages, k_trip, now);
  for (const auto& message : trip.messages) {
    EXPECT_EQ(message.conversation_id, trip.conversation.id);
  }

  // A conversation that yields no messages is still planned and gets the default title, so four
  // items give four plans and planned[i] belongs to item i.
  EXPECT_EQ(planned[1].conversation.title, "Imported ChatGPT Conversation");
  EXPECT_TRUE(planned[1].messages.empty());
  EXPECT_EQ(planned[2].conversation.title, "Imported ChatGPT Conversation");
  EXPECT_TRUE(planned[2].messages.empty());
  EXPECT_EQ(planned[3].conversation.title, "Array form");
  expect_messages(planned[3].messages, {{MessageRole::User, "hello from arrays"}}, now);

  // These two share their title and are both empty; only a fresh id for each keeps them apart.
  EXPECT_NE(planned[1].conversation.id, planned[2].conversation.id);
  EXPECT_FALSE(plan_chatgpt_import(*items, std::nullopt, now)[0].conversation.agent_id);
}

TEST(ChatExportImport, StoresEachConversationWithItsMessagesInOrder) {
  // Declared before the database on purpose: locals are destroyed in reverse order, so the
  // database is closed before its folder goes away.
  testing_support::TempDir dir;
  auto database = storage::db::open_database(dir.file("zept.db"));
  ASSERT_TRUE(database) << database.error().display();
  // The first star opens the result, the second the pointer inside it. The reference is good only
  // as long as the local named database lives.
  auto& db = **database;

  auto ids = storage::db::conversations::import_chatgpt_conversations(db, fixture(), std::nullopt);
  ASSERT_TRUE(ids) << ids.error().display();
  ASSERT_EQ(ids->size(), 4u);

  auto trip = storage::db::conversations::get_conversation(db, (*ids)[0]);
  // Two questions in one: the query ran without an error, and it found a row.
  ASSERT_TRUE(trip && *trip);
  EXPECT_EQ((*trip)->title, "Trip planning");
  auto messages = storage::db::conversations::list_messages(db, (*ids)[0]);
  ASSERT_TRUE(messages) << messages.error().display();
  ASSERT_EQ(messages->size(), k_trip.size());
  // The import takes no time argument, so the first stored message supplies the start. What is
  // checked is that the steps of one millisecond survive storage and that the list comes back in
  // that order.
  expect_messages(*messages, k_trip, (*messages)[0].created_at);

  // An empty list is a valid export, with blanks and a line break around it: no ids, no error, and
  // the count below stays at four.
  auto empty = storage::db::conversations::import_chatgpt_conversations(db, " [ ]\n", "agent");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(storage::db::conversations::list_conversations(db)->size(), 4u);
}

// The message is the reason alone; the test puts the fixed prefix in front of it.
struct DefectCase {
  std::string text;
  std::string message;
  // GoogleTest prints a case's parameter through this operator. The cut at 60 characters keeps the
  // case with 200000 brackets from flooding the output.
  friend std::ostream& operator<<(std::ostream& out, const DefectCase& c) {
    return out << c.text.substr(0, 60);
  }
};

class ChatExportDefect : public testing::TestWithParam<DefectCase> {};

TEST_P(ChatExportDefect, FailsTheWholeImportAndStoresNothing) {
  testing_support::TempDir dir;
  auto database = storage::db::open_database(dir.file("zept.db"));
  ASSERT_TRUE(database);

  auto ids = storage::db::conversations::import_chatgpt_conversations(**database, GetParam().text,
                                                                      std::nullopt);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().display(),
            "validation error: Invalid ChatGPT export JSON: " + GetParam().message);
  // This matters most for the case where a good item comes before null: the good one must not be
  // stored either.
  EXPECT_TRUE(storage::db::conversations::list_conversations(**database)->empty());
}

// The texts are compared word for word, so rewording a reader's message breaks cases here. A
// struct may also come as an array of its members in order, but then the length has to fit: ["a"]
// has one element where an item needs two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatExportDefect,
    testing::Values(
        DefectCase{R"({"title":"x"})", "invalid type: map, expected a sequence"},
        DefectCase{R"([{"title":"ok"},null])",
                   "invalid type: null, expected struct ChatGptConversationItem"},
        DefectCase{R"([{"mapping":{"a":null}}])",
                   "invalid type: null, expected struct ChatGptMappingNode"},
        DefectCase{R"([{"mapping":{"a":{"message":{"content":{"parts":"text"}}}}}])",
                   "invalid type: string \"text\", expected a sequence"},
        DefectCase{R"([{"title":5}])", "invalid type: integer `5`, expected a string"},
        DefectCase{R"([{"title":"a","title":"b"}])", "duplicate field `title`"},
        DefectCase{R"([["a"]])",
                   "invalid length 1, expected struct ChatGptConversationItem with 2 elements"},
        DefectCase{R"([{"mapping":{"a":[]}}])",
                   "invalid length 0, expected struct ChatGptMappingNode with 1 element"},
        DefectCase{R"([{"mapping":{"a":{"message":{"author":"user"}}}}])",
                   "invalid type: string \"user\", expected struct ChatGptAuthor"},
        DefectCase{"[] x",
                   "parse error at line 1, column 4: syntax error while parsing value - invalid "
                   "literal; last read: '[] x'; expected end of input"},
        // A hostile file nests far deeper; it is refused the same way, without a crash.
        DefectCase{std::string(200000, '['), "recursion limit exceeded"}));

TEST(ChatExportReader, AcceptsNestingOf127LevelsAndRefuses128) {
  // The top-level array and the item are two levels; the skipped member adds the rest.
  auto with_levels = [](std::size_t levels) {
    // For 127 levels this writes 125 inner arrays, for 128 it writes 126. Calls need levels of at
    // least 2, because the unsigned subtraction would wrap around below that. The name "extra" is
    // unknown to the item, which shows that skipped content counts towards the limit too.
    return "[{\"extra\":" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}]";
  };
  auto deepest = deserialize_chatgpt_conversation_list(with_levels(127));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->size(), 1u);
  auto too_deep = deserialize_chatgpt_conversation_list(with_levels(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace zept::models
