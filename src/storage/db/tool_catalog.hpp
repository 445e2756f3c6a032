#pragma once

// The definitions of the built-in tools as the tools table stores them: name, description for
// the model and the JSON schema of the input, read from the built-in tools' rows
// (models/builtin_tools.hpp). The live tool registry does not read them; the tool listing falls
// back to them when the registry lists nothing.

#include <vector>

#include "models/agents.hpp"

namespace zept::storage::db {

// The definitions of the rows that have one (fifteen), in the order they are written, each
// native and enabled.
std::vector<zept::models::ToolInfo> builtin_tool_catalog();

}  // namespace zept::storage::db
