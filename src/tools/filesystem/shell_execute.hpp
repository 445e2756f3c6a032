#pragma once

// `shell_execute`: one program run directly, never through a shell, with its outputs, exit code
// and duration. The child is contained (see base/process.hpp): its own process group, no input,
// none of our descriptors, ended with everything it started on the time limit or when the run is
// cancelled.

#include <string>

#include "tools/registry.hpp"

namespace zept::tools::filesystem {

class ShellExecuteTool : public Tool {
 public:
  std::string name() const override { return "shell_execute"; }
  std::string description() const override { return "Execute a shell command (policy-gated)"; }
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::filesystem
