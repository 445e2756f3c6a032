#include "commands/register.hpp"

namespace zept::commands {

void register_all(app::CommandTable& table) {
  register_status_commands(table);
  register_run_control_commands(table);
}

}  // namespace zept::commands
