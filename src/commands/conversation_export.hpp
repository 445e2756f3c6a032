#pragma once

// A stored conversation rendered as a document for the user to keep: JSON (the records as
// stored) or Markdown (for reading). The export commands answer the text; the save command writes
// it where the user chose in the save dialog.

#include <span>
#include <string>

#include "app/state.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "models/runs.hpp"

namespace zept::commands::conversation_export {

// {"conversation", "messages", "exported_at"}, pretty, two blanks per level, no line feed at the
// end; the export time ends in "+00:00".
std::string render_json(const models::ConversationRecord& conversation,
                        std::span<const models::MessageRecord> messages, Timestamp exported_at);

// The title, the export time and one block per message: user and assistant texts as stored, tool
// output in a fence longer than any run of backquotes in it, system texts with "&", "<" and ">"
// escaped so that they never turn into mark-up.
std::string render_markdown(const models::ConversationRecord& conversation,
                            std::span<const models::MessageRecord> messages, Timestamp exported_at);

Result<std::string> export_conversation_json(app::AppState& state,
                                             const std::string& conversation_id);
Result<std::string> export_conversation_markdown(app::AppState& state,
                                                 const std::string& conversation_id);

// Writes the conversation's document ("md" or "json") at `target_path`, resolved and opened as a
// checked path (through no link swapped in since), replacing a file there; answers the path
// written.
Result<std::string> save_conversation_export(app::AppState& state,
                                             const std::string& conversation_id,
                                             const std::string& format,
                                             const std::string& target_path);

}  // namespace zept::commands::conversation_export
