/*
 * Turns the built-in tool rows that carry a seeded definition into tool records, keeping their
 * order; a row without one is passed over and leaves no gap.
 */
#include "storage/db/tool_catalog.hpp"

#include "models/builtin_tools.hpp"

namespace zept::storage::db {

std::vector<models::ToolInfo> builtin_tool_catalog() {
  std::vector<models::ToolInfo> catalog;
  for (const auto& tool : models::builtin_tools::all()) {
    if (tool.seeded) {
      catalog.push_back(models::ToolInfo{tool.name, tool.seeded->description,
                                         tool.seeded->input_schema, models::ToolSource::Native,
                                         true});
    }
  }
  return catalog;
}

}  // namespace zept::storage::db
