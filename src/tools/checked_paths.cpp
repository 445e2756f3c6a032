/*
 * Resolves a path text and puts exactly the resolved form to the policy, so that the caller gets
 * back the form that was judged.
 */
#include "tools/checked_paths.hpp"

#include "base/paths.hpp"
#include "policy/engine.hpp"

namespace zept::tools {

std::expected<std::filesystem::path, PathError> resolve_checked_path(const ToolContext& context,
                                                                     std::string_view tool_name,
                                                                     std::string_view text) {
  auto resolved = paths::expand_user_path(text);
  if (!resolved)
    return resolved;
  // Without a policy in the context, a path that resolves is returned unjudged.
  if (context.policy != nullptr && !context.policy->allows_path(tool_name, *resolved)) {
    return std::unexpected(PathError::changed_after_check(resolved->string()));
  }
  return resolved;
}

}  // namespace zept::tools
