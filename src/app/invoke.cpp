#include "app/invoke.hpp"

#include <utility>

#include "app/call.hpp"
#include "app/command_table.hpp"

namespace zept::app {

namespace {

void not_available(Call& call) {
  call.answer_error("not available yet: " + std::string(call.name()));
}

void run(const CommandEntry& entry, Call& call) {
  (entry.wrapper != nullptr ? entry.wrapper : not_available)(call);
}

}  // namespace

bool invoke_handler(AppState* state, shell::Invocation& invocation) {
  const CommandEntry* entry = command_table().find(invocation.command);
  if (entry == nullptr)
    return false;
  Call call(state, entry->name, std::move(invocation));
  if (state == nullptr) {
    // Before the state exists there is no command thread; the few commands that need no state
    // run where they are delivered.
    run(*entry, call);
  } else if (entry->runs == RunsOn::Task) {
    state->commands().run_as_task([entry, call = std::move(call)]() mutable { run(*entry, call); });
  } else {
    state->commands().run_in_order(
        [entry, call = std::move(call)]() mutable { run(*entry, call); });
  }
  return true;
}

void invoke(AppState* state, shell::Invocation invocation) {
  if (!invoke_handler(state, invocation)) {
    invocation.reply.error("Command " + invocation.command + " not found");
  }
}

}  // namespace zept::app
