#pragma once

// `excel_read`: the sheets of a workbook as Markdown sections, every sheet or those of one name.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/registry.hpp"

namespace zept::tools::utility {

struct SheetSection {
  std::string sheet;
  std::string content;
};

// The sections of the sheets whose name equals `sheet` in ASCII case (every sheet without one),
// in workbook order, each data row list cut to `max_rows`.
Result<std::vector<SheetSection>> read_workbook_sheets(const std::filesystem::path& path,
                                                       const std::optional<std::string>& sheet,
                                                       std::optional<std::size_t> max_rows);

class ExcelReadTool : public Tool {
 public:
  std::string name() const override { return "excel_read"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::utility
