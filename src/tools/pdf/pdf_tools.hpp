#pragma once

// The agent's two PDF tools as registry entries: `pdf_read` and `pdf_generate`. Their work is in
// read.* and generate.*; these classes hand each call what it needs of its run.

#include <string>

#include "tools/registry.hpp"

namespace zept::tools::pdf {

class PdfReadTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

class PdfGenerateTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::pdf
