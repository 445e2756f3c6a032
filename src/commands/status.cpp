/*
 * Answers questions about the running back end from the shared application state: version, active
 * runs, database path and tools. It also writes and lists stored tool permissions and has the
 * calling window's host run a print script. The functions are bound to command names at the end,
 * with two small answers written there as lambdas.
 */
#include "commands/status.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"
#include "storage/db/policy.hpp"

namespace zept::commands {

models::RuntimeStatus get_runtime_status(app::AppState& state) {
  models::RuntimeStatus status;
  status.version = std::string(k_version);
  status.active_runs = state.active_run_count();
  status.db_path = state.db->path();
  status.tools_registered = state.with_tools([](auto& tools) { return tools.size(); });
  return status;
}

Result<std::vector<models::ToolInfo>> list_tools(app::AppState& state) {
  auto listed = state.with_tools([](auto& tools) { return tools.list(); });
  // An empty live registry falls back to the stored table, so an error can come only from that
  // second lookup.
  if (!listed.empty()) return listed;
  return storage::db::agents::list_tools(*state.db);
}

Result<void> set_permission(app::AppState& state, const std::string& tool_name,
                            models::PermissionLevel level, const std::string& decision) {
  return storage::db::policy::upsert_permission(*state.db, tool_name, level, decision);
}

Result<void> print_webview_window(const app::CallingWindow& window) {
  // The label picks the window in which the script runs.
  return window.host->evaluate_script(window.label, "window.print()");
}

void register_status_commands(app::CommandTable& table) {
  using namespace app;
  table.add("get_runtime_status", RunsOn::Thread,
            [](Call& c) { c.run(get_runtime_status, k_state); });
  table.add("list_tools", RunsOn::Thread, [](Call& c) { c.run(list_tools, k_state); });
  // The answer is a default-built record, so its values come from the type itself and no state is
  // needed.
  table.add("get_pdf_platform_info", RunsOn::Thread,
            [](Call& c) { c.run([] { return models::PdfPlatformInfo{}; }); });
  table.add("print_webview_window", RunsOn::Thread,
            [](Call& c) { c.run(print_webview_window, k_window); });
  table.add("set_permission", RunsOn::Thread, [](Call& c) {
    c.run(set_permission, k_state, Arg<std::string>{"toolName"},
          Arg<models::PermissionLevel>{"level"}, Arg<std::string>{"decision"});
  });
  table.add("list_permissions", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return storage::db::policy::list_permissions(*s.db); }, k_state);
  });
}

}  // namespace zept::commands
