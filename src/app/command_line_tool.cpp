#include "app/command_line_tool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "app/command_line_call.hpp"
#include "app/setup.hpp"
#include "base/json.hpp"
#include "base/stop_signals.hpp"
#include "policy/engine.hpp"
#include "shell/invocation.hpp"
#include "storage/db/database.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/projects.hpp"
#include "tools/registry.hpp"

namespace zept::app {

namespace {

constexpr int k_exit_failed = 1;
constexpr int k_exit_denied = 2;
constexpr int k_exit_needs_confirmation = 3;
constexpr int k_exit_cancelled = 130;

int fail_with(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return k_exit_failed;
}

// The write end of the pipe through which the signal handler reports a signal.
int g_signal_pipe = -1;

void on_signal(int) {
  const char byte = 1;
  (void)!::write(g_signal_pipe, &byte, 1);
}

// SIGINT and SIGTERM cancel the token instead of ending the process, so that the tool can stop
// what it started (child processes included) before the program exits. The handler only writes
// to a pipe (all a handler may safely do); a thread of its own reads it and cancels. Handlers
// are the process's, so a signal delivered to any thread counts.
void cancel_on_signals(std::shared_ptr<CancelToken> token) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return;
  g_signal_pipe = ends[1];
  std::thread([read_end = ends[0], token = std::move(token)] {
    char byte = 0;
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    token->cancel();
    // A tool that does not stop in time does not hold the exit.
    arm_stop_deadline(k_stop_grace, k_exit_cancelled, AppError::cancelled().display());
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int run_command_line_tool(const std::string& tool_name, const std::optional<std::string>& arguments,
                          const ToolCallOptions& options) {
  json::Value call_arguments = json::Value::object();
  if (arguments) {
    auto text = command_line_arguments(*arguments);
    if (!text)
      return fail_with(text.error().display());
    auto parsed = shell::read_payload(*text);
    if (!parsed)
      return fail_with(parsed.error().text());
    call_arguments = std::move(*parsed);
  }

  tools::ToolContext context;
  cancel_on_signals(context.cancel);

  auto state = setup();
  if (!state)
    return fail_with("Failed to setup app: " + state.error().display());
  auto& db = *(*state)->db;

  std::optional<models::ProjectRecord> project;
  if (options.project_id) {
    auto found = storage::db::projects::get_project(db, *options.project_id);
    if (!found)
      return fail_with(found.error().display());
    if (!*found)
      return fail_with(AppError::not_found("project " + *options.project_id).display());
    project = std::move(**found);
  }
  auto permissions = storage::db::policy::list_permissions(db);
  if (!permissions)
    return fail_with(permissions.error().display());

  const auto engine = project ? policy::PolicyEngine::for_project(*project, *permissions)
                              : policy::PolicyEngine::from_permissions(*permissions);
  context.policy = &engine;
  if (project)
    policy::anchor_path_arguments(tool_name, call_arguments, project->directory_path);
  const auto decision = engine.evaluate(tool_name, call_arguments);
  std::fprintf(stderr, "policy: %s\n", std::string(policy::to_text(decision)).c_str());
  if (decision == policy::PermissionDecision::Deny)
    return k_exit_denied;
  if (decision == policy::PermissionDecision::Confirm && !options.confirmed) {
    return k_exit_needs_confirmation;
  }

  // Like a run, the call works on a copy of the registry, so that the registry's lock is not held
  // while the tool runs.
  const auto tools = (*state)->with_tools([](const tools::ToolRegistry& live) { return live; });
  auto result = tools.execute(tool_name, std::move(call_arguments), context);
  if (context.is_cancelled() || (!result && result.error().kind() == ErrorKind::Cancelled)) {
    std::fprintf(stderr, "%s\n", AppError::cancelled().display().c_str());
    return k_exit_cancelled;
  }
  if (!result)
    return fail_with(result.error().display());
  // Written by its size: an answer can run to megabytes, and is not scanned again for its end.
  const std::string answer = json::dump(*result);
  if (!write_answer_line(answer))
    return fail_with(std::string(k_unwritten_answer));
  return 0;
}

}  // namespace zept::app
