#pragma once

// The definitions of the built-in tools as the tools table stores them: name, description for
// the model and the JSON schema of the input. The live tool registry does not read them; the tool
// listing falls back to them when the registry lists nothing.

#include <vector>

#include "models/agents.hpp"

namespace zept::storage::db {

// The fifteen definitions in the order they are written, each native and enabled.
const std::vector<zept::models::ToolInfo>& builtin_tool_catalog();

}  // namespace zept::storage::db
