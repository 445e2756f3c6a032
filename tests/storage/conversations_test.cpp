/*
 * Exercises storing, listing, importing and deleting conversations and their messages on a real
 * SQLite database. Records are written through the storage functions, then compared with listings,
 * with the JSON made from them, or with the output of SQL run on the same file. Two routes to the
 * same JSON are held against each other: one goes through message records, the other writes
 * straight from the rows. A conversation has to be stored before its messages, because a message
 * whose conversation does not exist is refused.
 */
#include "storage/db/conversations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db/projects.hpp"
#include "storage/db/runs.hpp"
#include "support/storage_fixture.hpp"
#include "support/storage_records.hpp"

namespace zept::storage::db::conversations {
namespace {

using testing_support::at;
using testing_support::make_conversation;
using testing_support::make_project;
using testing_support::make_run;
using testing_support::StorageTest;

// Builds an assistant message without a tool call id. The time is a number of seconds after a
// fixed start, 2024-05-01T10:00:00 UTC, so 5 means 10:00:05.
zept::models::MessageRecord make_message(std::string id, std::string conversation, int created,
                                         json::Value metadata = nullptr) {
  zept::models::MessageRecord message;
  message.id = std::move(id);
  message.conversation_id = std::move(conversation);
  message.role = zept::models::MessageRole::Assistant;
  // Reads message.id and not the parameter, which has already been moved from at this point.
  message.content = "text of " + message.id;
  message.metadata = std::move(metadata);
  message.created_at = at(created);
  return message;
}

class ConversationsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Conversations that name project P refer to this row through a foreign key, so it has to
    // exist before they are stored.
    ASSERT_TRUE(projects::insert_project(db(), make_project("P", "Alpha")));
  }
};

TEST_F(ConversationsTest, UpsertKeepsStoredAgentProjectAndTitleThatTheRecordLeavesAbsent) {
  ASSERT_TRUE(upsert_conversation(db(), make_conversation("c", "P", 0)));
  // Only the id and the two times are set. The stored agent, project and title must survive, the
  // creation time of 100 must be ignored, and the update time of 50 must be taken as 10:00:50.
  zept::models::ConversationRecord bare;
  bare.id = "c";
  bare.created_at = at(100);
  bare.updated_at = at(50);
  ASSERT_TRUE(upsert_conversation(db(), bare));
  EXPECT_EQ(cli("SELECT agent_id, project_id, title, created_at, updated_at FROM conversations;"),
            "agent|P|Title of c|2024-05-01T10:00:00+00:00|2024-05-01T10:00:50+00:00\n");

  auto renamed = make_conversation("c", std::nullopt, 60);
  renamed.title = "New";
  renamed.agent_id = "other";
  ASSERT_TRUE(upsert_conversation(db(), renamed));
  ASSERT_TRUE(upsert_conversation(db(), make_conversation("d", std::nullopt, 10)));
  // c was last updated at 10:01:00 and d at 10:00:10, and the listing starts with c although d was
  // created later.
  auto listed = list_conversations(db());
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ(json::to_json_text(listed->front()),
            "{\"id\":\"c\",\"agentId\":\"other\",\"projectId\":\"P\",\"title\":\"New\","
            "\"createdAt\":\"2024-05-01T10:00:00Z\",\"updatedAt\":\"2024-05-01T10:01:00Z\"}");
  EXPECT_EQ(list_conversations_by_project(db(), "P").value().size(), 1U);
  // c has moved to the agent "other", so d is the one left under "agent".
  EXPECT_EQ(list_conversations_by_agent(db(), "agent").value().front().id, "d");

  // An unreadable project reads as none; an unreadable title fails the row.
  cli("UPDATE conversations SET project_id = x'00' WHERE id = 'd';");
  EXPECT_EQ(get_conversation(db(), "d").value()->project_id, std::nullopt);
  cli("UPDATE conversations SET title = x'00' WHERE id = 'd';");
  EXPECT_FALSE(get_conversation(db(), "d"));
}

TEST_F(ConversationsTest, DeletingRemovesMessagesRunsAndEventsOfThatConversationOnly) {
  // Two conversations get the same set of dependents. The second one, "keep", exposes a delete
  // that reaches too far.
  for (const char* id : {"c", "keep"}) {
    ASSERT_TRUE(upsert_conversation(db(), make_conversation(id, std::nullopt)));
    ASSERT_TRUE(insert_message(db(), make_message(std::string(id) + "-m", id, 0)));
    // The runs table has no foreign key on its conversation, so no cascade removes a run. The
    // delete has to do that itself, and the run's events then follow their run by cascade.
    ASSERT_TRUE(runs::upsert_run(
        db(),
        make_run(std::string(id) + "-r", zept::models::RunStatus::Completed, std::nullopt, id)));
    cli("INSERT INTO run_events VALUES ('" + std::string(id) + "-e', '" + id +
        "-r', 1, 'user_input', '{}', 'x');");
  }
  ASSERT_TRUE(delete_conversation(db(), "c"));
  // Deleting an id that does not exist is a success.
  ASSERT_TRUE(delete_conversation(db(), "never"));
  EXPECT_EQ(cli("SELECT id FROM conversations; SELECT id FROM messages; SELECT id FROM runs; "
                "SELECT id FROM run_events;"),
            "keep\nkeep-m\nkeep-r\nkeep-e\n");
}

TEST_F(ConversationsTest, MessagesComeOldestFirstThenInStoredOrder) {
  ASSERT_TRUE(upsert_conversation(db(), make_conversation("c", std::nullopt)));
  // Same time for three messages whose ids sort against their stored order.
  ASSERT_TRUE(insert_message(db(), make_message("z", "c", 5)));
  ASSERT_TRUE(insert_message(db(), make_message("b", "c", 5, json::Value{{"k", 1}})));
  ASSERT_TRUE(insert_message(db(), make_message("a", "c", 5)));
  ASSERT_TRUE(insert_message(db(), make_message("first", "c", 1)));
  // The role 'developer' is unknown and the metadata is cut short. Such a row still lists, with
  // the role User and null metadata.
  cli("INSERT INTO messages VALUES ('odd', 'c', 'developer', 'x', NULL, '{\"k\":', "
      "'2024-05-01T10:00:09+00:00');");
  auto messages = list_messages(db(), "c");
  ASSERT_TRUE(messages) << messages.error().display();
  std::string order;
  for (const auto& message : *messages)
    order += message.id + " ";
  // Three messages share second 5 and come back as z, b, a, the order they were inserted in.
  // Sorting ties by id would give a, b, z.
  EXPECT_EQ(order, "first z b a odd ");
  EXPECT_EQ(json::dump((*messages)[2].metadata), "{\"k\":1}");
  EXPECT_EQ((*messages)[4].role, zept::models::MessageRole::User);
  EXPECT_TRUE((*messages)[4].metadata.is_null());
  // quote() prints NULL for a missing value and 'null' in quotes for text, so this shows that null
  // metadata is stored as SQL NULL.
  EXPECT_EQ(cli("SELECT quote(metadata_json) FROM messages WHERE id = 'z';"), "NULL\n");

  EXPECT_FALSE(insert_message(db(), make_message("z", "c", 6)));          // id taken
  EXPECT_FALSE(insert_message(db(), make_message("new", "missing", 6)));  // no conversation
  ASSERT_TRUE(clear_messages(db(), "c"));
  EXPECT_EQ(cli("SELECT count(*) FROM messages; SELECT count(*) FROM conversations;"), "0\n1\n");
}

// The listing written straight from the rows is the text of the records' list, byte for byte:
// texts of every kind, optional fields present then absent (the record kept from row to row must
// not carry them over), metadata unreadable or of several members, a role stored otherwise.
TEST_F(ConversationsTest, MessagesWrittenFromTheirRowsAreTheTextOfTheirRecords) {
  ASSERT_TRUE(upsert_conversation(db(), make_conversation("c", std::nullopt)));
  EXPECT_EQ(list_messages_json(db(), "c").value().text, "[]");
  auto first = make_message("m1", "c", 1, json::Value{{"z", "last"}, {"a", {1, 2.5, nullptr}}});
  first.tool_call_id = "call \"1\"";
  // Covers the short escapes, control bytes that have none, two- and three-byte characters, a
  // four-byte one and the line separator U+2028.
  first.content =
      "Xin chào, \"thế giới\" \\ tab\tnew\nline\r bell\x07 nul\x01 \xF0\x9F\x98\x80 \u2028";
  ASSERT_TRUE(insert_message(db(), first));
  // Follows a row with a tool call id and metadata and has neither, so values left over from m1
  // would appear here.
  ASSERT_TRUE(insert_message(db(), make_message("m2", "c", 2)));
  // Its time is second 9, so this row is listed last, after m5, despite its id.
  cli("INSERT INTO messages VALUES ('m3', 'c', 'developer', '', NULL, '{\"k\":', "
      "'2024-05-01T10:00:09+00:00');");
  auto tool = make_message("m4", "c", 4, json::Value::array());
  tool.role = zept::models::MessageRole::Tool;
  // An empty id is present, not absent, and must be written as an empty string where m2 gets null.
  tool.tool_call_id = "";
  ASSERT_TRUE(insert_message(db(), tool));
  ASSERT_TRUE(insert_message(db(), make_message("m5", "c", 5)));
  ASSERT_TRUE(upsert_conversation(db(), make_conversation("other", std::nullopt)));
  ASSERT_TRUE(insert_message(db(), make_message("elsewhere", "other", 3)));

  const auto records = list_messages(db(), "c");
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 5U);
  const auto written = list_messages_json(db(), "c");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->text, json::to_json_text(*records));
  // Pins literal text, since two routes sharing one mistake would still agree with each other. The
  // metadata keys come out sorted, a before z.
  EXPECT_NE(written->text.find("\"toolCallId\":\"call \\\"1\\\"\",\"metadata\":{\"a\":[1,2.5,null],"
                               "\"z\":\"last\"}"),
            std::string::npos);
  EXPECT_NE(written->text.find("\"id\":\"m2\",\"conversationId\":\"c\",\"role\":\"assistant\","
                               "\"content\":\"text of m2\",\"toolCallId\":null,\"metadata\":null"),
            std::string::npos);

  // A row that cannot be read fails the listing, as it fails the records.
  cli("UPDATE messages SET content = x'ff' WHERE id = 'm4';");
  EXPECT_FALSE(list_messages(db(), "c"));
  EXPECT_FALSE(list_messages_json(db(), "c"));
}

// A listing long enough to be sized from its first rows, whose later rows are far longer than
// those: the answer outgrows the room made for it and is still the text of the records.
TEST_F(ConversationsTest, ALongListingWhoseLaterRowsAreLongerIsTheTextOfItsRecords) {
  ASSERT_TRUE(upsert_conversation(db(), make_conversation("c", std::nullopt)));
  std::vector<zept::models::MessageRecord> messages;
  for (int i = 0; i < 1000; ++i) {
    auto message = make_message(fmt::format("m{:04}", i), "c", i);
    // The first 300 texts have 13 characters, the later ones 2300 to 2999. The character depends
    // on i % 4: message 302 holds 2302 quotes, which take 4604 bytes once escaped.
    if (i >= 300)
      message.content = std::string(static_cast<std::size_t>(2000 + i), "ab\"\n"[i % 4]);
    messages.push_back(std::move(message));
  }
  // The conversation is already stored, and importing into it is accepted.
  ASSERT_TRUE(import_conversation(db(), make_conversation("c", std::nullopt), messages));

  const auto records = list_messages(db(), "c");
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), messages.size());
  const auto written = list_messages_json(db(), "c");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->text, json::to_json_text(*records));
}

TEST_F(ConversationsTest, ImportStoresAllOrNothing) {
  const std::vector<zept::models::MessageRecord> good = {make_message("m1", "i", 1),
                                                         make_message("m2", "i", 2)};
  ASSERT_TRUE(import_conversation(db(), make_conversation("i", std::nullopt), good));
  // m3 is valid and comes first, m1 is already taken. A partial import would leave conversation j
  // and m3 behind.
  const std::vector<zept::models::MessageRecord> clashing = {make_message("m3", "j", 1),
                                                             make_message("m1", "j", 2)};
  auto failed = import_conversation(db(), make_conversation("j", std::nullopt), clashing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(cli("SELECT id FROM conversations; SELECT id FROM messages ORDER BY id;"),
            "i\nm1\nm2\n");
}

}  // namespace
}  // namespace zept::storage::db::conversations
