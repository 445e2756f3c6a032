#include "commands/run_control.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"

namespace zept::commands {

bool cancel_agent_run(app::AppState& state, const std::string& run_id) {
  return state.cancel_run(run_id);
}

bool confirm_permission(app::AppState& state, const std::string& request_id, bool allow) {
  return state.resolve_permission(request_id, allow);
}

void register_run_control_commands(app::CommandTable& table) {
  using namespace app;
  table.attach("cancel_agent_run",
               [](Call& c) { c.run(cancel_agent_run, k_state, Arg<std::string>{"runId"}); });
  table.attach("confirm_permission", [](Call& c) {
    c.run(confirm_permission, k_state, Arg<std::string>{"requestId"}, Arg<bool>{"allow"});
  });
  table.attach("stop_project_watcher", [](Call& c) {
    c.run(
        [](AppState& state, const std::string& project_id) {
          state.stop_project_watcher(project_id);
          return true;
        },
        k_state, Arg<std::string>{"projectId"});
  });
}

}  // namespace zept::commands
