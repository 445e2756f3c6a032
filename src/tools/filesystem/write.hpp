#pragma once

// `filesystem_write`: creates, overwrites or appends to one file. The path is resolved first and
// every step works on the resolved path, the one the policy judged. An overwrite replaces the file
// only once the new content is on disk, so a failure leaves the old file whole.

#include <string>

#include "tools/registry.hpp"

namespace zept::tools::filesystem {

class FilesystemWriteTool : public Tool {
 public:
  std::string name() const override { return "filesystem_write"; }
  std::string description() const override {
    return "Write content to a local file (permission-gated)";
  }
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::filesystem
