// export_conversation_json and export_conversation_markdown of conversations written with the
// sqlite3 command line, compared byte for byte with their golden documents.

#include "commands/conversation_export.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands::conversation_export {
namespace {

using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

// Checks exported conversations as whole documents. The fixture writes one conversation with four
// messages and one with none, and its tests export or save them through the commands and compare
// the text with golden files in this folder. The export time differs on each run, so
// with_time_marker first checks its form and swaps it for fixed text. The last test calls the
// renderers directly with a chosen time and needs no database.
const std::string k_golden = std::string(ZEPT_TEST_FIXTURES) + "/conversation_export/";

// The export time of a document, replaced by a marker so that the rest compares byte for byte.
// The time itself must be RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string with_time_marker(const std::string& document, std::string_view prefix,
                             std::string_view suffix) {
  // The pattern is compiled once and must match the whole stamp: a fraction of ".250" passes,
  // while ".25" does not.
  static const std::regex time(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  const auto start = document.find(prefix);
  // A problem is returned as text instead of the document, so the caller's comparison fails and
  // shows the reason.
  if (start == std::string::npos)
    return "<no export time>";
  // The suffix is searched after the prefix. For Markdown this finds the closing "*" and not the
  // one that opens "*Exported on ".
  const auto from = start + prefix.size();
  const auto to = document.find(suffix, from);
  if (to == std::string::npos)
    return "<no export time>";
  const std::string stamp = document.substr(from, to - from);
  if (!std::regex_match(stamp, time))
    return "<bad export time " + stamp + ">";
  return document.substr(0, from) + "EXPORT-TIME" + document.substr(to);
}

class ConversationExport : public ::testing::Test {
 protected:
  // The rows are chosen for their edge cases. The ids do not follow the times, since m4 is the
  // earliest message, and m2 and m3 share one time, so the time alone does not order them. The
  // contents hold an emoji, quotes, line breaks, HTML and a code fence. Conversation "bare" has no
  // title, agent or messages.
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    auto written = testing_support::run_sqlite3(m_home.database_path(), R"sql(
INSERT INTO conversations (id, agent_id, title, created_at, updated_at) VALUES
  ('c1', 'assistant-agent', 'Trip 🚲 notes', '2026-03-01T10:00:00+00:00',
   '2026-03-01T10:05:00.250+00:00'),
  ('bare', NULL, NULL, '2026-03-02T00:00:00+00:00', '2026-03-02T00:00:00+00:00');
INSERT INTO messages (id, conversation_id, role, content, tool_call_id, metadata_json, created_at)
VALUES
  ('m4', 'c1', 'system', 'Use <b>bold</b> & be brief', NULL, NULL, '2026-03-01T10:00:00+00:00'),
  ('m1', 'c1', 'user', 'Plan a ride 🚲' || char(10) || '  with "quotes"', NULL, NULL,
   '2026-03-01T10:01:00+00:00'),
  ('m2', 'c1', 'assistant', 'Here is *one*.', NULL, '{"model":"m","tokens":[1,2]}',
   '2026-03-01T10:02:00.5+00:00'),
  ('m3', 'c1', 'tool', '```js' || char(10) || '<script>alert(1)</script>' || char(10) || '```',
   'call-1', NULL, '2026-03-01T10:02:00.5+00:00');
)sql");
    ASSERT_EQ(written.status, 0) << written.output;
  }

  // The command answers with the document as a JSON string, so it is decoded before the
  // comparison. Any other answer comes back inside a marker text that cannot equal a golden file.
  std::string run(std::string_view command, std::string_view id) {
    auto payload = json::Value::object();
    payload["conversationId"] = std::string(id);
    const std::string answer = ok_of(invoke_command(m_state.get(), command, payload));
    auto text = json::parse_text(answer);
    if (!text || !text->is_string())
      return "<not a JSON string: " + answer + ">";
    return text->get<std::string>();
  }

  // The home is declared first so that it outlives the state, which is destroyed before it.
  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(ConversationExport, DocumentsMatchTheirGoldenFiles) {
  struct Case {
    std::string command;
    std::string id;
    std::string golden;
    std::string time_prefix;
    std::string time_suffix;
  };
  // Each format frames its export time differently, so a case carries the text before and after
  // it.
  const Case cases[] = {
      {"export_conversation_json", "c1", "four_messages.json", "\"exported_at\": \"", "\""},
      {"export_conversation_markdown", "c1", "four_messages.md", "*Exported on ", "*"},
      {"export_conversation_json", "bare", "no_messages.json", "\"exported_at\": \"", "\""},
      {"export_conversation_markdown", "bare", "no_messages.md", "*Exported on ", "*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_time_marker(run(c.command, c.id), c.time_prefix, c.time_suffix),
              testing_support::read_file_text(k_golden + c.golden))
        << c.golden;
  }
}

TEST_F(ConversationExport, AnUnknownConversationIsNotFound) {
  for (const char* command : {"export_conversation_json", "export_conversation_markdown"}) {
    auto payload = json::Value::object();
    payload["conversationId"] = "nope";
    // Both formats must give the same error, not an empty document.
    EXPECT_EQ(error_of(invoke_command(m_state.get(), command, payload)),
              "not found: conversation nope");
  }
}

// The saved document is the exported one, written where the save dialog chose: "~/" is the
// home folder, a file there is replaced, and a link there is written through to the file it names.
TEST_F(ConversationExport, SavingWritesTheDocumentWhereChosen) {
  const auto outside = m_home.path() / "outside.md";
  // The old content "keep" lets the test see that saving through the link changed this file.
  testing_support::write_file_text(outside, "keep");
  std::filesystem::create_symlink(outside, m_home.path() / "linked.md");
  testing_support::write_file_text(m_home.path() / "old.json", "old");
  struct Case {
    std::string format;
    std::string target;
    std::filesystem::path written;
    std::string golden;
    std::string time_prefix;
    std::string time_suffix;
  };
  // The three targets are a new file under "~/", an existing file given by its absolute path, and
  // a link. In the link case the written path differs from the chosen one.
  const Case cases[] = {
      {"md", "~/Trip - Session 1.md", m_home.path() / "Trip - Session 1.md", "four_messages.md",
       "*Exported on ", "*"},
      {"json", (m_home.path() / "old.json").string(), m_home.path() / "old.json",
       "four_messages.json", "\"exported_at\": \"", "\""},
      // A link is written through, as every user path is: the answer names the file it reached.
      {"md", "~/linked.md", outside, "four_messages.md", "*Exported on ", "*"},
  };
  for (const auto& c : cases) {
    auto payload = json::Value::object();
    payload["conversationId"] = "c1";
    payload["format"] = c.format;
    payload["targetPath"] = c.target;
    // The answer is the path that was really written, with "~" expanded and the link followed, as
    // a JSON string.
    EXPECT_EQ(ok_of(invoke_command(m_state.get(), "save_conversation_export", payload)),
              json::dump(json::Value(c.written.string())))
        << c.target;
    EXPECT_EQ(with_time_marker(testing_support::read_file_text(c.written.string()), c.time_prefix,
                               c.time_suffix),
              testing_support::read_file_text(k_golden + c.golden))
        << c.target;
  }
  // The link is still a link, so the save did not replace it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(m_home.path() / "linked.md"));
}

TEST_F(ConversationExport, SavingRefusesWhatItCannotWrite) {
  struct Case {
    std::string id;
    std::string format;
    std::string target;
    std::string error;
  };
  // Each case has one fault and is valid otherwise: an unknown format, an unknown conversation,
  // and a path that climbs out of the home folder.
  const Case cases[] = {
      {"c1", "pdf", "~/a.pdf", "validation error: unknown export format: pdf"},
      {"nope", "md", "~/a.md", "not found: conversation nope"},
      {"c1", "md", "~/../a.md", "permission denied: path traversal rejected"},
  };
  for (const auto& c : cases) {
    auto payload = json::Value::object();
    payload["conversationId"] = c.id;
    payload["format"] = c.format;
    payload["targetPath"] = c.target;
    EXPECT_EQ(error_of(invoke_command(m_state.get(), "save_conversation_export", payload)), c.error)
        << c.target;
  }
  // This is the target of the unknown conversation: the refusal must not leave an empty file
  // there.
  EXPECT_FALSE(std::filesystem::exists(m_home.path() / "a.md"));
}

TEST(ConversationExportText, FencesAndEscapesWhatCouldBreakTheDocument) {
  models::ConversationRecord conversation;
  conversation.id = "c";
  // An empty title is printed as it is, which gives the heading "# " with nothing after it.
  conversation.title = std::string();
  // The messages share one id, since the texts compared below contain no ids.
  auto message = [](models::MessageRole role, std::string content) {
    models::MessageRecord record;
    record.id = "m";
    record.conversation_id = "c";
    record.role = role;
    record.content = std::move(content);
    return record;
  };
  // The first tool output contains a run of four backticks, so its fence needs five; the empty one
  // gets the usual three. In the system text "&" is escaped as well as "<", so "&lt; is <" becomes
  // "&amp;lt; is &lt;" and reads as written. The user's HTML passes through unchanged.
  const models::MessageRecord messages[] = {
      message(models::MessageRole::Tool, "a ```` b ` c"),
      message(models::MessageRole::Tool, ""),
      message(models::MessageRole::System, "&lt; is <"),
      message(models::MessageRole::User, "<i>kept</i>"),
  };
  // A whole second is used so that the Markdown time has no fraction.
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + std::chrono::hours(3);
  EXPECT_EQ(render_markdown(conversation, messages, at),
            "# \n\n*Exported on 2026-01-02T03:00:00+00:00*\n\n---\n\n"
            "<details><summary>\U0001F527 Tool Output</summary>\n\n`````\na ```` b ` c\n`````\n"
            "</details>\n\n"
            "<details><summary>\U0001F527 Tool Output</summary>\n\n```\n\n```\n</details>\n\n"
            "<details><summary>\u2699\uFE0F System Prompt / Context</summary>\n\n"
            "&amp;lt; is &lt;\n</details>\n\n"
            "### \U0001F464 User\n\n<i>kept</i>\n\n");
  // Adding 120 milliseconds gives the fraction ".120", padded to three digits. Comparing the end
  // alone also shows that the export time is the last entry of the document.
  EXPECT_TRUE(render_json(conversation, {}, at + std::chrono::milliseconds(120))
                  .ends_with("\"exported_at\": \"2026-01-02T03:00:00.120+00:00\"\n}"));
}

}  // namespace
}  // namespace zept::commands::conversation_export
