#pragma once

// Built-in tools whose work is not written yet. Each is registered under its real name with its
// real description and argument schema, so that listings, the model's tool offer and the policy
// see the final set; a call answers "not available yet: {name}". Each entry goes once its tool
// lands.

#include "tools/registry.hpp"

namespace zept::tools::pending {

ToolPtr pdf_read();
ToolPtr pdf_generate();

}  // namespace zept::tools::pending
