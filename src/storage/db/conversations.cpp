/*
 * Stores conversations and their messages in SQLite and gives them back as records, as JSON text
 * or row by row through a callback. Inserts of both kinds go through write_conversation and
 * write_message, so a single save and an import follow the same conflict rules. On the way back,
 * the column lists below tie the SELECT statements to the row mappers. Deleting a conversation and
 * importing run several writes in one transaction. Message listings sort by created_at and then
 * rowid, oldest first, and paging depends on that same order.
 */
#include "storage/db/conversations.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/time.hpp"
#include "models/chat_export.hpp"
#include "storage/db/columns.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::conversations {

namespace {

// project_id has to stay last: map_conversation_row looks at the row's column count to tell
// whether it was selected, so a SELECT of just the first five columns can use the mapper too.
constexpr auto k_conversation =
    columns("id", "agent_id", "title", "created_at", "updated_at", "project_id");

// read_message_row looks its columns up here, so a statement whose rows go to it has to select
// this list in this order.
constexpr auto k_message = columns("id", "conversation_id", "role", "content", "tool_call_id",
                                   "metadata_json", "created_at");

// On a known id a null agent, project or title keeps the stored value: with "Trip" stored, a
// record without a title leaves "Trip", and one titled "Rome" replaces it. An upsert therefore
// cannot clear these fields. created_at is missing from the update list and keeps its first value,
// while updated_at is overwritten even by an earlier time.
Result<void> write_conversation(sqlite::Connection& connection,
                                const zept::models::ConversationRecord& conversation) {
  return connection.run(
      "INSERT INTO conversations (id, agent_id, project_id, title, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
      "agent_id = COALESCE(excluded.agent_id, agent_id), "
      "project_id = COALESCE(excluded.project_id, project_id), "
      "title = COALESCE(excluded.title, title), updated_at = excluded.updated_at",
      conversation.id, conversation.agent_id, conversation.project_id, conversation.title,
      time::format_db(conversation.created_at), time::format_db(conversation.updated_at));
}

// There is no ON CONFLICT clause: unlike a conversation, a message is not merged with a stored
// one, and a row that breaks a constraint comes back as an error.
Result<void> write_message(sqlite::Connection& connection,
                           const zept::models::MessageRecord& message) {
  // A message without metadata carries JSON null, stored as NULL.
  std::optional<std::string> metadata;
  if (!message.metadata.is_null())
    metadata = json::dump(message.metadata);
  return connection.run(
      "INSERT INTO messages (id, conversation_id, role, content, tool_call_id, metadata_json, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      message.id, message.conversation_id, json::to_text(message.role), message.content,
      message.tool_call_id, metadata, time::format_db(message.created_at));
}

// `condition` becomes part of the SQL text, so it must be fixed text from this code, with the
// variable value bound as ?1 through `id`. An empty condition goes with an empty `id`, a condition
// that uses ?1 with a given one.
Result<std::vector<zept::models::ConversationRecord>> list_where(
    Database& database, std::string_view condition, std::optional<std::string_view> id) {
  const std::string sql = fmt::format("SELECT {} FROM conversations {} ORDER BY updated_at DESC",
                                      k_conversation.list(), condition);
  return database.with([&](sqlite::Connection& connection) {
    return id ? connection.query_all(sql, map_conversation_row, *id)
              : connection.query_all(sql, map_conversation_row);
  });
}

}  // namespace

Result<zept::models::ConversationRecord> map_conversation_row(const sqlite::Row& row) {
  zept::models::ConversationRecord conversation;
  conversation.id = ZEPT_TRY(row.text(k_conversation["id"]));
  conversation.agent_id = ZEPT_TRY(row.optional_text(k_conversation["agent_id"]));
  conversation.title = ZEPT_TRY(row.optional_text(k_conversation["title"]));
  conversation.created_at = parse_timestamp(ZEPT_TRY(row.text(k_conversation["created_at"])));
  conversation.updated_at = parse_timestamp(ZEPT_TRY(row.text(k_conversation["updated_at"])));
  // An unreadable project reads as none rather than hiding the whole conversation.
  if (row.column_count() > k_conversation["project_id"]) {
    if (auto project_id = row.optional_text(k_conversation["project_id"]))
      conversation.project_id = std::move(*project_id);
  }
  return conversation;
}

// Fills a record that may still hold the previous row, so each optional field has to be set or
// cleared here; a field left out would carry over into the next message. `assign` copies the text
// into the string's existing buffer when it is large enough, which is what makes reusing the
// record worthwhile. After an error the record may be half filled.
Result<void> read_message_row(const sqlite::Row& row, zept::models::MessageRecord& message) {
  message.role = zept::models::message_role_from_db(ZEPT_TRY(row.text_view(k_message["role"])));
  message.metadata = json::Value();
  // Metadata that cannot be parsed reads as null, so one damaged text does not make the whole
  // listing fail.
  if (auto metadata = ZEPT_TRY(row.optional_text_view(k_message["metadata_json"]))) {
    message.metadata = parse_json_column(*metadata).value_or(json::Value());
  }
  message.id.assign(ZEPT_TRY(row.text_view(k_message["id"])));
  message.conversation_id.assign(ZEPT_TRY(row.text_view(k_message["conversation_id"])));
  message.content.assign(ZEPT_TRY(row.text_view(k_message["content"])));
  if (auto tool_call_id = ZEPT_TRY(row.optional_text_view(k_message["tool_call_id"])))
    message.tool_call_id.emplace(*tool_call_id);
  else
    message.tool_call_id.reset();
  message.created_at = parse_timestamp(ZEPT_TRY(row.text_view(k_message["created_at"])));
  return {};
}

Result<zept::models::MessageRecord> map_message_row(const sqlite::Row& row) {
  zept::models::MessageRecord message;
  ZEPT_TRY(read_message_row(row, message));
  return message;
}

// Creates the conversation or merges it into the stored one by the rules of write_conversation.
Result<void> upsert_conversation(Database& database,
                                 const zept::models::ConversationRecord& conversation) {
  return database.with(
      [&](sqlite::Connection& connection) { return write_conversation(connection, conversation); });
}

Result<std::optional<zept::models::ConversationRecord>> get_conversation(Database& database,
                                                                         std::string_view id) {
  // The statement text is built at the first call and reused afterwards; initialization of a local
  // static is thread-safe.
  static const std::string sql =
      fmt::format("SELECT {} FROM conversations WHERE id = ?1", k_conversation.list());
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_one(sql, map_conversation_row, id);
  });
}

Result<std::vector<zept::models::ConversationRecord>> list_conversations(Database& database) {
  return list_where(database, "", std::nullopt);
}

Result<std::vector<zept::models::ConversationRecord>> list_conversations_by_agent(
    Database& database, std::string_view agent_id) {
  return list_where(database, "WHERE agent_id = ?1", agent_id);
}

Result<std::vector<zept::models::ConversationRecord>> list_conversations_by_project(
    Database& database, std::string_view project_id) {
  return list_where(database, "WHERE project_id = ?1", project_id);
}

// Setting updated_at as well moves the renamed conversation up in the listings, which sort by that
// column, newest first.
Result<void> rename_conversation(Database& database, std::string_view id, std::string_view title) {
  const std::string now = time::format_db(time::now());
  return database.with([&](sqlite::Connection& connection) {
    return connection.run("UPDATE conversations SET title = ?1, updated_at = ?2 WHERE id = ?3",
                          title, now, id);
  });
}

// Rows that refer to the conversation are deleted before the conversation itself, so no step
// leaves them pointing at a missing one. The transaction keeps the three deletes together, and the
// first error skips the rest.
Result<void> delete_conversation(Database& database, std::string_view id) {
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    ZEPT_TRY(connection.run("DELETE FROM messages WHERE conversation_id = ?1", id));
    // The runs' events go with them (ON DELETE CASCADE).
    ZEPT_TRY(connection.run("DELETE FROM runs WHERE conversation_id = ?1", id));
    return connection.run("DELETE FROM conversations WHERE id = ?1", id);
  });
}

// Leaves the conversation's updated_at as it is, so a caller that wants the conversation to move
// up in the listings has to update that separately.
Result<void> insert_message(Database& database, const zept::models::MessageRecord& message) {
  return database.with(
      [&](sqlite::Connection& connection) { return write_message(connection, message); });
}

// Messages with equal created_at are told apart by rowid, normally the order of insertion, so a
// question and an answer stored with the same time keep their sequence.
Result<std::vector<zept::models::MessageRecord>> list_messages(Database& database,
                                                               std::string_view conversation_id) {
  return database.with([&](sqlite::Connection& connection)
                           -> Result<std::vector<zept::models::MessageRecord>> {
    // The list is made to its length once: a long conversation's records are not moved
    // again and again as it grows.
    const std::int64_t count = ZEPT_TRY(query_count(
        connection, "SELECT count(*) FROM messages WHERE conversation_id = ?1", conversation_id));
    return connection.query_all_sized(static_cast<std::size_t>(count),
                                      k_message.select("FROM messages WHERE conversation_id = ?1 "
                                                       "ORDER BY created_at ASC, rowid ASC"),
                                      map_message_row, conversation_id);
  });
}

// `count` may be empty; otherwise it runs once, before the first row, so the caller can prepare
// for the total. `visit` may move texts out of the record, since the next row overwrites them, but
// must not keep a reference to it. Both run inside the `with` call, while the connection is in
// use.
Result<void> visit_messages(Database& database, std::string_view conversation_id,
                            const std::function<void(zept::models::MessageRecord&)>& visit,
                            const std::function<void(std::size_t)>& count) {
  return database.with([&](sqlite::Connection& connection) -> Result<void> {
    if (count) {
      // Only the conversation's index is read for it.
      count(static_cast<std::size_t>(ZEPT_TRY(
          query_count(connection, "SELECT count(*) FROM messages WHERE conversation_id = ?1",
                      conversation_id))));
    }
    // Each row is read into one record kept for the whole listing, whose texts keep their room
    // from row to row unless `visit` takes them.
    auto statement =
        ZEPT_TRY(connection.prepare(k_message.select("FROM messages WHERE conversation_id = ?1 "
                                                     "ORDER BY created_at ASC, rowid ASC")));
    ZEPT_TRY(statement.bind_all(conversation_id));
    zept::models::MessageRecord message;
    while (ZEPT_TRY(statement.step())) {
      ZEPT_TRY(read_message_row(statement.row(), message));
      visit(message);
    }
    return {};
  });
}

// Returns the messages in the same order as list_messages, but without loading their contents, so
// a caller can choose ids here and fetch the texts through visit_message_contents.
Result<std::vector<MessageHead>> list_message_heads(Database& database,
                                                    std::string_view conversation_id) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_all(
        "SELECT id, role FROM messages WHERE conversation_id = ?1 "
        "ORDER BY created_at ASC, rowid ASC",
        [](const sqlite::Row& row) -> Result<MessageHead> {
          return MessageHead{ZEPT_TRY(row.text(0)),
                             zept::models::message_role_from_db(ZEPT_TRY(row.text(1)))};
        },
        conversation_id);
  });
}

// Visits the contents in the order of `ids`, and an id given twice is visited twice. An id without
// a row is skipped silently, so the number of visits can be lower than the number of ids.
Result<void> visit_message_contents(
    Database& database, const std::vector<std::string>& ids,
    const std::function<void(const std::string& id, std::string& content)>& visit) {
  return database.with([&](sqlite::Connection& connection) -> Result<void> {
    auto statement = ZEPT_TRY(connection.prepare("SELECT content FROM messages WHERE id = ?1"));
    std::string content;
    for (const auto& id : ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset has to come before bind_all.
      statement.reset();
      ZEPT_TRY(statement.bind_all(id));
      if (!ZEPT_TRY(statement.step()))
        continue;
      // The string is assigned anew for each id, so `visit` may move the content away.
      content = ZEPT_TRY(statement.row().text(0));
      visit(id, content);
    }
    return {};
  });
}

Result<json::Written> list_messages_json(Database& database, std::string_view conversation_id) {
  // Room for the whole answer is made once, when the first rows are written: from the number of
  // rows and the length those rows took, with an eighth to spare, so that a listing of 100,000
  // messages is not moved again and again as it grows. Summing the texts' lengths beforehand
  // would read every row twice. Rows longer than the first ones make the answer grow as any text
  // does.
  constexpr std::size_t k_sample_rows = 256;
  std::size_t rows = 0;
  std::size_t written = 0;
  json::Writer writer;
  writer.begin_array();
  // visit_messages reports the count before the first row, so `rows` already holds the total when
  // the row callback compares against it.
  ZEPT_TRY(visit_messages(
      database, conversation_id,
      [&](const zept::models::MessageRecord& message) {
        json::write(writer, message);
        // `written` hits the sample size once, so room is reserved at most once; with 256 rows or
        // fewer nothing remains to plan for and the step is skipped.
        if (++written == k_sample_rows && rows > written) {
          // If the first 256 rows took 51,300 bytes, the division gives 200 bytes a row; for
          // 10,000 rows that is 2,000,000, and the eighth on top makes 2,250,000. The spare part
          // also covers what the integer division drops.
          const std::size_t expected = writer.text().size() / written * rows;
          writer.reserve(expected + expected / 8);
        }
      },
      [&](std::size_t count) { rows = count; }));
  writer.end_array();
  return json::Written{writer.take()};
}

// Without `before` the page holds the newest messages. With rowids 1 to 5 in time order, a cursor
// at 4 and a limit of 2, the inner query takes 3 and 2, and the outer one returns 2, 3. Comparing
// the pair (created_at, rowid) keeps messages with the cursor's own time from being skipped or
// repeated. page_row carries the rowid outwards, because a subquery's result has none of its own.
// SQLite reads a negative limit as no limit.
Result<std::vector<zept::models::MessageRecord>> list_messages_page(
    Database& database, std::string_view conversation_id, const std::optional<std::string>& before,
    std::int64_t limit) {
  return database.with(
      [&](sqlite::Connection& connection) -> Result<std::vector<zept::models::MessageRecord>> {
        // For an unknown cursor the comparison would yield NULL and give an empty page, which
        // looks like the start of the conversation; the check turns that into a not-found error.
        // It also rejects a message of another conversation.
        if (before && !ZEPT_TRY(connection.has_row(
                          "SELECT 1 FROM messages WHERE id = ?1 AND conversation_id = ?2", *before,
                          conversation_id))) {
          return fail(AppError::not_found(fmt::format("Message {} not found", *before)));
        }
        // The newest rows before the cursor are taken from the end, then put back oldest first.
        return connection.query_all(
            k_message.select("FROM (SELECT *, rowid AS page_row FROM messages "
                             "WHERE conversation_id = ?1 AND (?2 IS NULL OR (created_at, rowid) < "
                             "(SELECT created_at, rowid FROM messages WHERE id = ?2)) "
                             "ORDER BY created_at DESC, rowid DESC LIMIT ?3) "
                             "ORDER BY created_at ASC, page_row ASC"),
            map_message_row, conversation_id, before, limit);
      });
}

// Removes just the messages: the conversation, its updated_at and its runs are not touched by this
// statement.
Result<void> clear_messages(Database& database, std::string_view conversation_id) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.run("DELETE FROM messages WHERE conversation_id = ?1", conversation_id);
  });
}

// The conversation is written before its messages, so the row they refer to exists by then. An
// existing conversation is merged, but its stored messages stay and the given ones are added to
// them.
Result<void> import_conversation(Database& database,
                                 const zept::models::ConversationRecord& conversation,
                                 std::span<const zept::models::MessageRecord> messages) {
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    ZEPT_TRY(write_conversation(connection, conversation));
    for (const auto& message : messages)
      ZEPT_TRY(write_message(connection, message));
    return {};
  });
}

// One transaction spans the whole batch, so an error in a late conversation ends the import for
// the earlier ones too instead of leaving part of it stored.
Result<void> import_conversations(Database& database,
                                  std::span<const zept::models::ImportedConversation> imported) {
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    for (const auto& item : imported) {
      ZEPT_TRY(write_conversation(connection, item.conversation));
      for (const auto& message : item.messages)
        ZEPT_TRY(write_message(connection, message));
    }
    return {};
  });
}

// Parsing and planning finish before the database is touched, so invalid JSON yields a validation
// error with nothing written. The ids are collected after the import has succeeded, in the order
// of the plan.
Result<std::vector<std::string>> import_chatgpt_conversations(
    Database& database, std::string_view json_text, const std::optional<std::string>& agent_id) {
  auto items = models::deserialize_chatgpt_conversation_list(json_text);
  if (!items) {
    return fail(AppError::validation("Invalid ChatGPT export JSON: " + items.error()));
  }
  const auto planned = models::plan_chatgpt_import(*items, agent_id, time::now());
  ZEPT_TRY(import_conversations(database, planned));
  std::vector<std::string> ids;
  for (const auto& imported : planned)
    ids.push_back(imported.conversation.id);
  return ids;
}

}  // namespace zept::storage::db::conversations
