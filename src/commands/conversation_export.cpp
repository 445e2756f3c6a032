/*
 * Exports one stored conversation as JSON or Markdown, either returned as text or written to a
 * file. The three export functions share `load`, which gathers the conversation and its messages,
 * and pass the result with the current time to a renderer. The renderers touch neither the
 * database nor the clock, so their output follows from their arguments alone. Saving checks the
 * format and the target path before it reads the database, and writes only after the whole text
 * has been built.
 */
#include "commands/conversation_export.hpp"

#include <algorithm>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "commands/register.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"

namespace zept::commands::conversation_export {

namespace {

// Owns the records, so the span over `messages` that a renderer receives is valid only while this
// object lives.
struct Loaded {
  models::ConversationRecord conversation;
  std::vector<models::MessageRecord> messages;
};

Result<Loaded> load(storage::db::Database& database, const std::string& conversation_id) {
  auto conversation =
      ZEPT_TRY(storage::db::conversations::get_conversation(database, conversation_id));
  // A missing conversation is an error here, so it can't be mistaken for one that exists but has
  // no messages.
  if (!conversation)
    return fail(AppError::not_found("conversation " + conversation_id));
  auto messages = ZEPT_TRY(storage::db::conversations::list_messages(database, conversation_id));
  return Loaded{std::move(*conversation), std::move(messages)};
}

// One backquote more than the longest run in the text, and never fewer than three, so that the
// text cannot close its own fence.
std::string fence_for(std::string_view content) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : content) {
    // A character other than a backquote resets the run, so only adjacent backquotes count
    // together.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Text whose longest run is 3 gets a fence of 4; text with none gives max(3, 0 + 1) = 3.
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// Makes text show literally inside HTML. Working character by character over the input means the
// ampersands it adds are not escaped again: "<b>&" becomes "&lt;b&gt;&amp;".
std::string escape_markup(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (const char c : content) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The members come out in the order written here: conversation, messages, exported_at. An empty
// message list still gives a "messages" array, with nothing in it.
std::string render_json(const models::ConversationRecord& conversation,
                        std::span<const models::MessageRecord> messages, Timestamp exported_at) {
  json::Writer writer(true);
  writer.begin_object();
  writer.key("conversation");
  models::serialize_conversation_record_pretty(writer, conversation);
  writer.key("messages");
  writer.begin_array();
  for (const auto& message : messages)
    models::serialize_message_record_pretty(writer, message);
  writer.end_array();
  writer.key("exported_at");
  writer.string(time::format_rfc3339(exported_at, time::Suffix::PlusZero));
  writer.end_object();
  return writer.take();
}

std::string render_markdown(const models::ConversationRecord& conversation,
                            std::span<const models::MessageRecord> messages,
                            Timestamp exported_at) {
  std::string out = "# ";
  // Only an absent title falls back to "Conversation"; a title that is present but empty leaves
  // the heading blank.
  out += conversation.title ? *conversation.title : std::string("Conversation");
  out += "\n\n*Exported on ";
  out += time::format_rfc3339(exported_at, time::Suffix::PlusZero);
  out += "*\n\n---\n\n";
  for (const auto& message : messages) {
    // User and assistant text goes in unchanged, so its own Markdown stays in effect in the
    // export. Tool and system text is folded into a details block and needs protection from its
    // surroundings.
    switch (message.role) {
      case models::MessageRole::User:
        out += "### \U0001F464 User\n\n" + message.content + "\n\n";
        break;
      case models::MessageRole::Assistant:
        out += "### \U0001F916 Assistant\n\n" + message.content + "\n\n";
        break;
      case models::MessageRole::Tool: {
        const std::string fence = fence_for(message.content);
        // The blank line after the summary lets Markdown parsing resume inside the HTML block, so
        // that the fence is recognised. The newline before the closing fence puts it on its own
        // line even when the output doesn't end with one.
        out += "<details><summary>\U0001F527 Tool Output</summary>\n\n" + fence + "\n" +
               message.content + "\n" + fence + "\n</details>\n\n";
        break;
      }
      case models::MessageRole::System:
        // No fence surrounds this text, so its markup is escaped; a literal "</details>" in a
        // prompt would otherwise close the block early.
        out += "<details><summary>\u2699\uFE0F System Prompt / Context</summary>\n\n" +
               escape_markup(message.content) + "\n</details>\n\n";
        break;
    }
  }
  return out;
}

Result<std::string> export_conversation_json(app::AppState& state,
                                             const std::string& conversation_id) {
  const auto loaded = ZEPT_TRY(load(*state.db, conversation_id));
  return render_json(loaded.conversation, loaded.messages, time::now());
}

Result<std::string> export_conversation_markdown(app::AppState& state,
                                                 const std::string& conversation_id) {
  const auto loaded = ZEPT_TRY(load(*state.db, conversation_id));
  return render_markdown(loaded.conversation, loaded.messages, time::now());
}

Result<std::string> save_conversation_export(app::AppState& state,
                                             const std::string& conversation_id,
                                             const std::string& format,
                                             const std::string& target_path) {
  // The match is exact, so "MD" is refused. The choice of renderer below relies on this check:
  // whatever is not "md" there is rendered as JSON.
  if (format != "md" && format != "json")
    return fail(AppError::validation("unknown export format: " + format));
  const auto target = paths::expand_user_path(target_path);
  if (!target)
    return fail(target.error().to_app_error());
  // A path ending in a separator, such as "exports/", has an empty file name and is refused before
  // anything is loaded.
  if (target->filename().empty())
    return fail(AppError::validation("export target names no file: " + target_path));
  const auto loaded = ZEPT_TRY(load(*state.db, conversation_id));
  const auto text = format == "md"
                        ? render_markdown(loaded.conversation, loaded.messages, time::now())
                        : render_json(loaded.conversation, loaded.messages, time::now());
  files::CheckedPathScope checked;
  // The renderers' text is complete by now, so a failed load has already returned without reaching
  // the target.
  if (auto written = files::write_atomically(*target, text); !written)
    return fail(AppError::storage("Failed to write file: " + written.error().text()));
  // The answer is the expanded path, which can differ from the text the caller sent.
  return target->string();
}

}  // namespace zept::commands::conversation_export

namespace zept::commands {

void register_conversation_export_commands(app::CommandTable& table) {
  using namespace app;
  table.add("export_conversation_json", RunsOn::Thread, [](Call& c) {
    c.run(conversation_export::export_conversation_json, k_state,
          Arg<std::string>{"conversationId"});
  });
  table.add("export_conversation_markdown", RunsOn::Thread, [](Call& c) {
    c.run(conversation_export::export_conversation_markdown, k_state,
          Arg<std::string>{"conversationId"});
  });
  table.add("save_conversation_export", RunsOn::Thread, [](Call& c) {
    // Three strings in a row: swapping two descriptors would still compile and would pass, say,
    // the format as the target path.
    c.run(conversation_export::save_conversation_export, k_state,
          Arg<std::string>{"conversationId"}, Arg<std::string>{"format"},
          Arg<std::string>{"targetPath"});
  });
}

}  // namespace zept::commands
