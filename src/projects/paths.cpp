#include "projects/paths.hpp"

#include <system_error>

namespace zept::projects {

namespace {

// The canonical form of the nearest ancestor of `path` that exists (the path itself included).
std::filesystem::path canonical_existing_ancestor(std::filesystem::path path) {
  for (;;) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical;
    if (!path.has_relative_path()) return {};
    path = path.parent_path();
  }
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root,
                                                   std::string_view relative_path) {
  if (relative_path.find('\0') != std::string_view::npos ||
      relative_path.find("..") != std::string_view::npos) {
    return fail(AppError::validation("Path traversal rejected"));
  }
  const auto rest = relative_path.find_first_not_of("/\\");
  if (rest == std::string_view::npos) return fail(AppError::validation("Path cannot be empty"));
  const std::filesystem::path joined = root / std::filesystem::path(relative_path.substr(rest));

  std::error_code error;
  const auto canonical_root = std::filesystem::canonical(root, error);
  const auto ancestor = canonical_existing_ancestor(joined);
  if (error || ancestor.empty() || !lies_within(ancestor, canonical_root)) {
    return fail(AppError::validation("Target path escapes project root"));
  }
  return joined;
}

}  // namespace zept::projects
