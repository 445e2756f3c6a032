/*
 * Fills the command table by calling the registration function of each area in turn, all on the
 * one table passed in by reference. An area added to the header also needs its call here.
 */
#include "commands/register.hpp"

namespace zept::commands {

void register_all(app::CommandTable& table) {
  register_status_commands(table);
  register_run_control_commands(table);
  register_conversation_commands(table);
  register_mcp_server_commands(table);
  register_analytics_commands(table);
  register_stored_record_commands(table);
  register_model_catalog_commands(table);
  register_feedback_commands(table);
  register_package_commands(table);
  register_backup_commands(table);
  register_conversation_export_commands(table);
  register_conversation_import_commands(table);
  register_updater_commands(table);
  register_run_commands(table);
  register_document_commands(table);
  register_memory_commands(table);
  register_project_commands(table);
  register_credential_commands(table);
}

}  // namespace zept::commands
