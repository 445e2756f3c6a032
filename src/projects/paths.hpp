#pragma once

// Paths inside a project folder.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zept::projects {

// The project root joined with a file's relative path (its leading "/" and "\" removed). Refused
// with Validation: "Path traversal rejected" for a NUL or "..", "Path cannot be empty" when
// nothing is left, "Target path escapes project root" when the nearest existing ancestor of the
// joined path, made canonical, lies outside the canonical root (a link that leads out counts).
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root,
                                                   std::string_view relative_path);

}  // namespace zept::projects
