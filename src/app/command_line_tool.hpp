#pragma once

// `zept tool <name> [json-arguments | -] [--project <id>] [--yes]`: one tool call as a run would
// make it, without a window or a model ("-" reads the arguments from standard input). The setup
// step runs as for `zept call`; the policy is built as a run's start builds it (for the project's
// row when one is named), the path arguments of a project call are anchored at its root, and the
// decision goes to standard error as one line "policy: allow|confirm|deny". A refused call exits 2
// and one that needs confirmation exits 3, unless --yes gives the user's consent (it never lifts a
// refusal). An allowed call prints the tool's JSON value on standard output (exit 0) or the error's
// text as the last line of standard error (exit 1). SIGINT and SIGTERM cancel the call:
// "cancelled", exit 130.

#include <optional>
#include <string>

namespace zept::app {

struct ToolCallOptions {
  std::optional<std::string> project_id;
  // The user's consent to a call that needs confirmation.
  bool confirmed = false;
};

int run_command_line_tool(const std::string& tool_name, const std::optional<std::string>& arguments,
                          const ToolCallOptions& options);

}  // namespace zept::app
