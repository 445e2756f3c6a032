#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "models/chat_export.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"

namespace zept::commands {

namespace {

// An export is read whole into memory, several times its size as parsed values; beyond this the
// command refuses it before parsing anything.
constexpr std::size_t k_max_export_bytes = 256ull * 1024 * 1024;

Result<std::vector<std::string>> import_chatgpt_conversations(
    app::AppState& state, const std::string& json_content,
    const std::optional<std::string>& agent_id) {
  if (json_content.size() > k_max_export_bytes) {
    return fail(AppError::validation(
        "Invalid ChatGPT export JSON: export is larger than 256 MiB"));
  }
  return storage::db::conversations::import_chatgpt_conversations(*state.db, json_content, agent_id);
}

}  // namespace

void register_conversation_import_commands(app::CommandTable& table) {
  using namespace app;
  table.add("import_chatgpt_conversations", RunsOn::Thread, [](Call& c) {
    c.run(import_chatgpt_conversations, k_state, Arg<std::string>{"jsonContent"},
          Opt<std::string>{"agentId"});
  });
}

}  // namespace zept::commands
