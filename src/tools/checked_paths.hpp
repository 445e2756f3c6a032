#pragma once

// The paths a file tool opens. The policy judged the call's path texts in their resolved form;
// by the time the tool resolves them again another process may have swapped a link in the
// project, so the tool judges the form it resolved once more and opens exactly that form,
// following no link on the way (files::CheckedPathScope): what a tool opens is what was checked.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "tools/registry.hpp"

namespace zept::tools {

// The text resolved as the policy resolves it and, when the call runs under a policy, allowed by
// its path check for the tool; a form the policy refuses now (the path changed after the call was
// judged) is the resolver's refusal "invalid path: {path} changed after it was checked". Open the
// result only within a files::CheckedPathScope.
std::expected<std::filesystem::path, PathError> resolve_checked_path(const ToolContext& context,
                                                                     std::string_view tool_name,
                                                                     std::string_view text);

}  // namespace zept::tools
