/*
 * Adds one command to the table, run on RunsOn::Thread, that takes the call's "path" argument and
 * passes it with the state's database to the package installer.
 */
#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "packages/install.hpp"
#include "storage/db/database.hpp"

namespace zept::commands {

void register_package_commands(app::CommandTable& table) {
  using namespace app;
  table.add("install_agent_package", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& state,
             const std::string& path) { return packages::install_agent_package(*state.db, path); },
          k_state, Arg<std::string>{"path"});
  });
}

}  // namespace zept::commands
