// The test program's command table holds every command, as the program's does once `main` has
// registered them: the tests call commands through the invoke handler and read the table.

#include "app/command_table.hpp"
#include "commands/register.hpp"

namespace zept::testing_support {
namespace {

struct RegisteredCommands {
  RegisteredCommands() { commands::register_all(app::command_table()); }
};

const RegisteredCommands k_registered_commands;

}  // namespace
}  // namespace zept::testing_support
