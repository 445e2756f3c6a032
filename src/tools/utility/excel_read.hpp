#pragma once

// `excel_read`: the sheets of a workbook as Markdown sections, every sheet or those of one name.

#include "tools/registry.hpp"

namespace zept::tools::utility {

class ExcelReadTool : public Tool {
 public:
  std::string name() const override { return "excel_read"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::utility
