#pragma once

// The run commands: the estimate of what a run would send to the model.

#include <optional>
#include <string>
#include <vector>

#include "models/profiles.hpp"

namespace zept::app {
class AppState;
}

namespace zept::commands::runs {

// How full the next request would be, piece by piece. Every lookup that fails counts as absent,
// so it always answers.
models::ContextBreakdown get_context_breakdown(app::AppState& state,
                                               const std::optional<std::string>& project_id,
                                               const std::optional<std::string>& conversation_id,
                                               const std::optional<std::string>& model_profile_id,
                                               const std::optional<std::string>& input,
                                               const std::optional<std::vector<std::string>>& context_paths);

// The token estimate of a file attached by path: only a regular file (or a link to one), read in
// pieces; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::uint64_t> estimate_attached_file(const std::string& path);

}  // namespace zept::commands::runs
