// Rows that no writer of ours produces, written with the sqlite3 command line: columns of runs,
// run events, conversations, messages, skills, agents and tools given a BLOB, invalid UTF-8 or
// odd text, and what the access functions make of them. (A number written to a TEXT column is
// stored as text by SQLite itself, so only BLOBs reach the decoders of those columns.) Substitutes
// never fail a row; a column that its rule refuses fails the row and with it the whole list.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.hpp"
#include "base/time.hpp"
#include "db_fixture.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/runs.hpp"
#include "support/sqlite_cli.hpp"

namespace zept::storage::db {
namespace {

using Reader = std::function<Result<std::string>(Database&)>;

// The name becomes the last part of the generated test name, so within one suite it must be unique
// and made of letters, digits or underscores. The string members are copied into the parameter,
// whereas the name is a pointer and needs a literal that lives as long as the program.
struct DecodeCase {
  const char* name;
  std::string sql;       // fills the table with the one row under test
  Reader read;           // lists the table and shows the field under test
  std::string expected;  // "fails" when the list read must fail with a Storage error
};

// GoogleTest prints a failing parameter through this operator. Without it the report would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) {
  return out << c.name;
}

// A run row with the given SQL values for status, input, conversation id and creation time.
std::string run_row(std::string_view status, std::string_view input = "'hi'",
                    std::string_view conversation = "NULL",
                    std::string_view created = "'2024-05-01T10:00:00Z'") {
  // The arguments are pasted in as SQL expressions, so a text must bring its own quotes, and a
  // case can just as well pass NULL, X'..' or CAST(..). The parameters stand in a different order
  // from the columns: the conversation comes before the status here.
  return fmt::format(
      "INSERT INTO runs (id, agent_id, conversation_id, status, input, created_at, updated_at) "
      "VALUES ('r', 'a', {}, {}, {}, {}, '2024-05-01T10:00:00Z');",
      conversation, status, input, created);
}

// The insert names no columns, so the values must follow the order of the table's columns: the
// sequence goes before the type although it is the last parameter. The run id 'r' is the one the
// event readers ask for.
std::string event_row(std::string_view type, std::string_view payload,
                      std::string_view sequence = "1") {
  return fmt::format(
      "INSERT INTO run_events VALUES ('e', 'r', {}, {}, {}, '2024-05-01T10:00:00Z');", sequence,
      type, payload);
}

// Positional as well. The conversation id 'c' must match the one that message_shown lists, or the
// reader would find no row.
std::string message_row(std::string_view role, std::string_view content,
                        std::string_view metadata) {
  return fmt::format(
      "INSERT INTO messages VALUES ('m', 'c', {}, {}, NULL, {}, '2024-05-01T10:00:00Z');", role,
      content, metadata);
}

// Both arguments are SQL expressions, title first; the agent is left NULL.
std::string conversation_row(std::string_view title, std::string_view project) {
  return fmt::format(
      "INSERT INTO conversations (id, agent_id, title, created_at, updated_at, project_id) VALUES "
      "('c', NULL, {}, '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z', {});",
      title, project);
}

// Turns a list read into one text for comparison. An error is passed on unchanged, which is how a
// refused column reaches the test.
template <class T, class Show>
Result<std::string> first_of(const Result<std::vector<T>>& list, Show show) {
  if (!list)
    return fail(list.error());
  // A row that was silently dropped gives "rows: 0", which equals no expected text and is not an
  // error either. So a case marked "fails" does not pass when the list merely skips the bad row.
  if (list->size() != 1)
    return std::string("rows: ") + std::to_string(list->size());
  return show(list->front());
}

// Shows the status as text after decoding, so a substitute such as "pending" becomes visible.
const Reader run_status = [](Database& db) {
  return first_of(runs::list_runs(db),
                  [](const auto& r) { return std::string(json::to_text(r.status)); });
};
// Formats the decoded instant in UTC, so the cases compare points in time and not the spelling in
// the row.
const Reader run_created = [](Database& db) {
  return first_of(runs::list_runs(db), [](const auto& r) { return time::format_db(r.created_at); });
};
const Reader event_type = [](Database& db) {
  return first_of(runs::list_run_events(db, "r"),
                  [](const auto& e) { return std::string(json::to_text(e.event_type)); });
};
// Dumps the decoded value again: a payload that could not be parsed appears as "null", a readable
// one in compact form.
const Reader event_payload = [](Database& db) {
  return first_of(runs::list_run_events(db, "r"),
                  [](const auto& e) { return json::dump(e.payload); });
};
// Shows role and metadata together. The content is not shown, so a case about the content can only
// check that the read fails.
const Reader message_shown = [](Database& db) {
  return first_of(conversations::list_messages(db, "c"), [](const auto& m) {
    return std::string(json::to_text(m.role)) + " " + json::dump(m.metadata);
  });
};
// A "-" stands for an absent value, which keeps it apart from an empty text.
const Reader conversation_shown = [](Database& db) {
  return first_of(conversations::list_conversations(db), [](const auto& c) {
    return c.title.value_or("-") + " " + c.project_id.value_or("-");
  });
};
const Reader skill_version = [](Database& db) {
  return first_of(agents::list_skills(db), [](const auto& s) { return s.version; });
};
// Shows the skills beside the tools, so a case also proves that an unusable tools column leaves
// its neighbour alone.
const Reader agent_tools = [](Database& db) {
  return first_of(agents::list_agents(db), [](const auto& a) {
    return json::to_json_text(a.tools) + " " + json::to_json_text(a.skills);
  });
};
const Reader tool_description = [](Database& db) {
  return first_of(agents::list_tools(db), [](const auto& t) { return t.description; });
};

std::string skill_row(std::string_view version) {
  return fmt::format(
      "INSERT INTO skills VALUES ('s', 'S', NULL, {}, 'do', NULL, '2024-05-01T10:00:00Z', "
      "'2024-05-01T10:00:00Z');",
      version);
}

// The tools value varies while the skills column before it holds a fixed list with the one entry
// "s".
std::string agent_row(std::string_view tools_json) {
  return fmt::format(
      "INSERT INTO agents VALUES ('a', 'A', NULL, '1', NULL, NULL, 'p', '[\"s\"]', {}, '[]', "
      "'[]', '[]', '[]', NULL, '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z');",
      tools_json);
}

// Each case needs its table empty at the start, because first_of accepts exactly one row.
class RowDecoding : public DbTest, public ::testing::WithParamInterface<DecodeCase> {};

// The row is written by a separate sqlite3 process and then read through the open database, so the
// test bypasses the writers of the access functions.
TEST_P(RowDecoding, DecodesOrFailsTheRow) {
  const auto& c = GetParam();
  const auto written = testing_support::run_sqlite3(db().path(), c.sql + "\n");
  // A rejected insert would leave no row, and the read would then report a misleading result, so
  // the test stops here.
  ASSERT_EQ(written.status, 0) << written.output;
  auto shown = c.read(db());
  if (c.expected == "fails") {
    // The streamed text is evaluated only when the assertion fails, that is when a value is
    // present, so the dereference is valid there. The same holds for the error text in the success
    // branch.
    ASSERT_FALSE(shown.has_value()) << *shown;
    EXPECT_EQ(shown.error().kind(), ErrorKind::Storage);
    return;
  }
  ASSERT_TRUE(shown.has_value()) << shown.error().display();
  EXPECT_EQ(*shown, c.expected);
}

// Status texts match by exact case, and an unknown or empty one becomes "pending", whereas a BLOB
// or invalid UTF-8 fails the read. Times are converted to UTC: 10:00 at offset +02:00 is shown as
// 08:00.
INSTANTIATE_TEST_SUITE_P(
    Runs, RowDecoding,
    ::testing::Values(
        DecodeCase{"StatusInOtherCase", run_row("'Completed'"), run_status, "pending"},
        DecodeCase{"StatusUnknown", run_row("'done'"), run_status, "pending"},
        DecodeCase{"StatusEmpty", run_row("''"), run_status, "pending"},
        DecodeCase{"StatusAwaitingInput", run_row("'awaiting_input'"), run_status,
                   "awaiting_input"},
        DecodeCase{"StatusBlob", run_row("X'72756E6E696E67'"), run_status, "fails"},
        DecodeCase{"InputBlob", run_row("'running'", "X'6869'"), run_status, "fails"},
        DecodeCase{"InputInvalidUtf8", run_row("'running'", "CAST(X'FF' AS TEXT)"), run_status,
                   "fails"},
        DecodeCase{"CreatedWithOffset",
                   run_row("'running'", "'hi'", "NULL", "'2024-05-01T10:00:00+02:00'"), run_created,
                   "2024-05-01T08:00:00+00:00"},
        DecodeCase{"CreatedWithSpaceAndZ",
                   run_row("'running'", "'hi'", "NULL", "'2024-05-01 10:00:00Z'"), run_created,
                   "2024-05-01T10:00:00+00:00"},
        // As SQLite's datetime('now') writes it: read as UTC, not as the time of reading.
        DecodeCase{"CreatedWithoutOffset",
                   run_row("'running'", "'hi'", "NULL", "'2024-05-01 10:00:00'"), run_created,
                   "2024-05-01T10:00:00+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown type becomes "error" and an unparsable payload becomes null. A whole JSON value of
// another kind, such as 42, is kept. White space after the value is accepted, but further text is
// not: "{}" with a line feed reads as {}, "{} x" as null.
INSTANTIATE_TEST_SUITE_P(
    RunEvents, RowDecoding,
    ::testing::Values(
        DecodeCase{"TypeOlderSpelling", event_row("'ModelResponse'", "'{}'"), event_type, "error"},
        DecodeCase{"TypeUnknown", event_row("'fatal'", "'{}'"), event_type, "error"},
        DecodeCase{"TypeKnown", event_row("'model_response'", "'{}'"), event_type,
                   "model_response"},
        DecodeCase{"PayloadEmpty", event_row("'error'", "''"), event_payload, "null"},
        DecodeCase{"PayloadCutShort", event_row("'error'", "'{'"), event_payload, "null"},
        DecodeCase{"PayloadWithLineFeed", event_row("'error'", "'{}' || char(10)"), event_payload,
                   "{}"},
        DecodeCase{"PayloadWithTrailingText", event_row("'error'", "'{} x'"), event_payload,
                   "null"},
        DecodeCase{"PayloadNumber", event_row("'error'", "'42'"), event_payload, "42"},
        DecodeCase{"PayloadBlob", event_row("'error'", "X'7B7D'"), event_payload, "fails"},
        DecodeCase{"SequenceText", event_row("'error'", "'{}'", "'x'"), event_payload, "fails"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule differs by column: an unknown role becomes "user" and unreadable metadata null, while a
// BLOB fails the row in content and title but reads as absent in the project id.
INSTANTIATE_TEST_SUITE_P(
    Conversations, RowDecoding,
    ::testing::Values(
        DecodeCase{"RoleInOtherCase", message_row("'Assistant'", "'x'", "NULL"), message_shown,
                   "user null"},
        DecodeCase{"RoleTool", message_row("'tool'", "'x'", "'{\"a\":1}'"), message_shown,
                   "tool {\"a\":1}"},
        DecodeCase{"MetadataNotJson", message_row("'user'", "'x'", "'not json'"), message_shown,
                   "user null"},
        DecodeCase{"ContentBlob", message_row("'user'", "X'00'", "NULL"), message_shown, "fails"},
        DecodeCase{"ProjectBlobReadsAsAbsent", conversation_row("'T'", "X'01'"), conversation_shown,
                   "T -"},
        DecodeCase{"TitleBlob", conversation_row("X'54'", "NULL"), conversation_shown, "fails"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tools value must be an array of strings. One wrong element discards the whole list and not
// just itself: ["x", 1] reads as [], while the skills stay ["s"].
INSTANTIATE_TEST_SUITE_P(
    AgentsSkillsTools, RowDecoding,
    ::testing::Values(
        DecodeCase{"SkillVersionBlob", skill_row("X'31'"), skill_version, "fails"},
        DecodeCase{"AgentToolsObject", agent_row("'{\"a\":\"b\"}'"), agent_tools, "[] [\"s\"]"},
        DecodeCase{"AgentToolsNumberInside", agent_row("'[\"x\", 1]'"), agent_tools, "[] [\"s\"]"},
        DecodeCase{"AgentToolsBlob", agent_row("X'5B5D'"), agent_tools, "fails"},
        DecodeCase{"ToolDescriptionBlob",
                   "INSERT INTO tools VALUES ('t', X'64', '{}', 'native', 1);", tool_description,
                   "fails"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zept::storage::db
