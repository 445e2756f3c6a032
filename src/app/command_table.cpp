#include "app/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/register.hpp"

namespace zept::app {

namespace {

// Every command of the front end, in byte order of its name, with its way of running. The
// task commands are those that wait on the network, on a child process or on the user, and the
// backup, whose paced copy takes minutes for a large database.
constexpr std::array<CommandEntry, CommandTable::k_count> k_commands{{
    {"backup_database", RunsOn::Task},
    {"build_context_preview", RunsOn::Thread},
    {"cancel_agent_run", RunsOn::Thread},
    {"check_for_updates", RunsOn::Task},
    {"clear_agent_memories", RunsOn::Thread},
    {"clear_all_memories", RunsOn::Thread},
    {"clear_conversation_messages", RunsOn::Thread},
    {"clear_model_token_analytics", RunsOn::Thread},
    {"clear_project_memories", RunsOn::Thread},
    {"clear_token_analytics", RunsOn::Thread},
    {"confirm_permission", RunsOn::Thread},
    {"connect_mcp_server", RunsOn::Task},
    {"count_project_memories", RunsOn::Thread},
    {"create_conversation", RunsOn::Thread},
    {"create_project", RunsOn::Thread},
    {"create_project_conversation", RunsOn::Thread},
    {"create_project_file", RunsOn::Thread},
    {"create_project_folder", RunsOn::Thread},
    {"delete_conversation", RunsOn::Thread},
    {"delete_custom_model_profile", RunsOn::Thread},
    {"delete_memory", RunsOn::Task},
    {"delete_project", RunsOn::Thread},
    {"delete_project_path", RunsOn::Thread},
    {"delete_provider_credential", RunsOn::Thread},
    {"delete_search_credential", RunsOn::Thread},
    {"disconnect_mcp_server", RunsOn::Thread},
    {"download_and_install_update", RunsOn::Task},
    {"export_conversation_json", RunsOn::Thread},
    {"export_conversation_markdown", RunsOn::Thread},
    {"export_project_file_to_pdf", RunsOn::Thread},
    {"export_rendered_document_pdf", RunsOn::Thread},
    {"fetch_provider_models", RunsOn::Task},
    {"get_active_run", RunsOn::Thread},
    {"get_agent", RunsOn::Thread},
    {"get_context_breakdown", RunsOn::Task},
    {"get_conversation_messages", RunsOn::Thread},
    {"get_default_model_profile", RunsOn::Thread},
    {"get_default_workspace_dir", RunsOn::Thread},
    {"get_model_manifest", RunsOn::Thread},
    {"get_pdf_platform_info", RunsOn::Thread},
    {"get_project_detail", RunsOn::Thread},
    {"get_project_token_analytics", RunsOn::Thread},
    {"get_run_events", RunsOn::Thread},
    {"get_runtime_status", RunsOn::Thread},
    {"get_token_analytics", RunsOn::Thread},
    {"import_chatgpt_conversations", RunsOn::Thread},
    {"import_project_files", RunsOn::Thread},
    {"ingest_knowledge", RunsOn::Task},
    {"install_agent_package", RunsOn::Thread},
    {"list_agents", RunsOn::Thread},
    {"list_configured_mcp_servers", RunsOn::Thread},
    {"list_conversations", RunsOn::Thread},
    {"list_conversations_by_agent", RunsOn::Thread},
    {"list_feedback", RunsOn::Thread},
    {"list_marketplace_extensions", RunsOn::Thread},
    {"list_memories", RunsOn::Task},
    {"list_model_pricing", RunsOn::Thread},
    {"list_model_profiles", RunsOn::Thread},
    {"list_permissions", RunsOn::Thread},
    {"list_project_conversations", RunsOn::Thread},
    {"list_projects", RunsOn::Thread},
    {"list_runs", RunsOn::Thread},
    {"list_skills", RunsOn::Thread},
    {"list_tools", RunsOn::Thread},
    {"move_project_path", RunsOn::Thread},
    {"open_project_directory", RunsOn::Thread},
    {"open_project_file", RunsOn::Thread},
    {"print_webview_window", RunsOn::Thread},
    {"provider_credential_status", RunsOn::Task},
    {"read_project_docx", RunsOn::Thread},
    {"read_project_file_base64", RunsOn::Thread},
    {"read_project_file_content", RunsOn::Thread},
    {"read_project_presentation", RunsOn::Thread},
    {"read_project_spreadsheet", RunsOn::Thread},
    {"remove_mcp_server", RunsOn::Thread},
    {"rename_conversation", RunsOn::Thread},
    {"rename_project_path", RunsOn::Thread},
    {"reset_curated_model_profiles", RunsOn::Thread},
    {"reset_model_manifest_defaults", RunsOn::Thread},
    {"reset_session", RunsOn::Thread},
    {"restart_app", RunsOn::Thread},
    {"restore_database", RunsOn::Thread},
    {"save_mcp_server", RunsOn::Task},
    {"save_model_manifest", RunsOn::Thread},
    {"scaffold_project_directory", RunsOn::Thread},
    {"search_credential_status", RunsOn::Thread},
    {"search_memories", RunsOn::Task},
    {"set_default_model_profile", RunsOn::Thread},
    {"set_default_workspace_dir", RunsOn::Thread},
    {"set_permission", RunsOn::Thread},
    {"set_project_budget_thresholds", RunsOn::Thread},
    {"set_provider_credential", RunsOn::Thread},
    {"set_search_credential", RunsOn::Thread},
    {"start_agent_run", RunsOn::Task},
    {"start_project_watcher", RunsOn::Task},
    {"stop_project_watcher", RunsOn::Thread},
    {"submit_feedback", RunsOn::Thread},
    {"submit_user_answer", RunsOn::Thread},
    {"sync_project_files", RunsOn::Thread},
    {"sync_selected_model_profiles", RunsOn::Thread},
    {"test_provider_connection", RunsOn::Task},
    {"toggle_mcp_server", RunsOn::Task},
    {"update_model_pricing", RunsOn::Thread},
    {"update_project", RunsOn::Thread},
    {"upsert_custom_model_profile", RunsOn::Thread},
    {"upsert_memory", RunsOn::Task},}};

}  // namespace

CommandTable::Words CommandTable::pack(std::string_view name) noexcept {
  Words words{};
  std::memcpy(words.data(), name.data(), std::min(name.size(), sizeof(Words)));
  return words;
}

CommandTable::CommandTable(std::span<const CommandEntry> entries) {
  if (entries.size() != k_count) std::abort();
  std::copy(entries.begin(), entries.end(), m_entries.begin());
  std::stable_sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
    return a.name.size() < b.name.size();
  });
  std::size_t index = 0;
  for (std::size_t length = 0; length <= k_max_length + 1; ++length) {
    m_first_of_length[length] = static_cast<std::uint8_t>(index);
    while (index < k_count && m_entries[index].name.size() == length) ++index;
  }
  for (std::size_t i = 0; i < k_count; ++i) m_words[i] = pack(m_entries[i].name);
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
  const std::size_t length = name.size();
  if (length < k_min_length || length > k_max_length || length == 12) return nullptr;
  const Words words = pack(name);
  for (std::size_t i = m_first_of_length[length]; i < m_first_of_length[length + 1]; ++i) {
    if (m_words[i] == words) return &m_entries[i];
  }
  return nullptr;
}

void CommandTable::attach(std::string_view name, Wrapper wrapper) {
  for (auto& entry : m_entries) {
    if (entry.name == name) {
      entry.wrapper = wrapper;
      return;
    }
  }
  // A wrapper for a name that is no command is a mistake in this program, not in its input.
  std::fprintf(stderr, "no command named %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t(k_commands);
    commands::register_all(t);
    return t;
  }();
  return table;
}

}  // namespace zept::app
