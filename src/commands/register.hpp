#pragma once

// Each area of the command bodies adds its commands to the command table from one function, each
// with its name, how it runs and its wrapper; `register_all`, which `main` calls once at start,
// calls them all.

namespace zept::app {
class CommandTable;
}

namespace zept::commands {

void register_all(app::CommandTable& table);

void register_status_commands(app::CommandTable& table);
void register_run_control_commands(app::CommandTable& table);
void register_conversation_commands(app::CommandTable& table);
void register_mcp_server_commands(app::CommandTable& table);
void register_analytics_commands(app::CommandTable& table);
void register_stored_record_commands(app::CommandTable& table);
void register_model_catalog_commands(app::CommandTable& table);
void register_feedback_commands(app::CommandTable& table);
void register_package_commands(app::CommandTable& table);
void register_backup_commands(app::CommandTable& table);
void register_conversation_export_commands(app::CommandTable& table);
void register_conversation_import_commands(app::CommandTable& table);
void register_updater_commands(app::CommandTable& table);
void register_run_commands(app::CommandTable& table);
void register_document_commands(app::CommandTable& table);
void register_memory_commands(app::CommandTable& table);
void register_project_commands(app::CommandTable& table);
void register_credential_commands(app::CommandTable& table);

}  // namespace zept::commands
