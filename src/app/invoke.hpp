#pragma once

// The single entry through which a transport (the window, the browser bridge, the command line)
// reaches the commands.

#include "app/state.hpp"
#include "shell/invocation.hpp"

namespace zept::app {

// When the invocation names one of the 106 commands, takes it over and returns true; the
// command then answers through the invocation's reply, at once or later from its task. Otherwise
// leaves the invocation untouched and returns false. `state` is null while no state is set up;
// commands that need it then answer that the state is not managed.
bool invoke_handler(AppState* state, shell::Invocation& invocation);
inline bool invoke_handler(AppState& state, shell::Invocation& invocation) {
  return invoke_handler(&state, invocation);
}

// The handler, with the answer "Command {name} not found" for a name that is no command.
void invoke(AppState* state, shell::Invocation invocation);
inline void invoke(AppState& state, shell::Invocation invocation) {
  invoke(&state, std::move(invocation));
}

}  // namespace zept::app
