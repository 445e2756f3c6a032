#include "projects/paths.hpp"

#include <system_error>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "storage/db/projects.hpp"

namespace zept::projects {

namespace fs = std::filesystem;

namespace {

// The canonical form of the nearest ancestor of `path` that can be made canonical (the path
// itself included): links are resolved, so a link that leads out of the project shows here.
fs::path canonical_existing_ancestor(fs::path path) {
  for (;;) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (!error)
      return canonical;
    if (!path.has_relative_path())
      return path;
    path = path.parent_path();
  }
}

std::string_view without_leading(std::string_view text, char c) {
  const auto rest = text.find_first_not_of(c);
  return rest == std::string_view::npos ? std::string_view() : text.substr(rest);
}

// Whether a "/"-separated segment of the text is "..": a step out of the folder before it. Two
// dots inside a name ("v1..2.csv") are part of the name, and "\" is a name character here.
bool has_parent_segment(std::string_view text) {
  for (const auto segment : text::split(text, '/')) {
    if (segment == "..")
      return true;
  }
  return false;
}

}  // namespace

bool project_folder_exists(const models::ProjectRecord& project) {
  std::error_code error;
  return fs::is_directory(project.directory_path, error);
}

Result<void> require_project_folder(const models::ProjectRecord& project) {
  if (!project_folder_exists(project))
    return fail(AppError::not_found("project folder " + project.directory_path));
  return {};
}

fs::path canonical_root(const fs::path& root) {
  std::error_code error;
  auto canonical = fs::canonical(root, error);
  return error ? root : canonical;
}

Result<void> check_inside_root(const fs::path& candidate, const fs::path& root) {
  if (!paths::is_within(canonical_existing_ancestor(candidate), canonical_root(root))) {
    return fail(AppError::validation("Target path escapes project root"));
  }
  return {};
}

std::string_view strip_leading_separators(std::string_view text) {
  // First every "/", then every "\": "\" is an ordinary name character here, so "\/etc" keeps
  // its "/" and then joins as an absolute path, which the root check refuses.
  return without_leading(without_leading(text, '/'), '\\');
}

Result<fs::path> resolve_project_path(const fs::path& root, std::string_view relative_path) {
  const std::string_view rest = strip_leading_separators(relative_path);
  // The segments are those of the text that is joined: stripping a leading "\" can uncover one.
  if (relative_path.find('\0') != std::string_view::npos || has_parent_segment(rest)) {
    return fail(AppError::validation("Path traversal rejected"));
  }
  if (rest.empty())
    return fail(AppError::validation("Path cannot be empty"));
  fs::path candidate = root / fs::path(rest);
  ZEPT_TRY(check_inside_root(candidate, root));
  return candidate;
}

Result<ProjectFile> find_project_file(storage::db::Database& database, std::string_view file_id) {
  auto file = ZEPT_TRY(storage::db::projects::get_project_file(database, file_id));
  if (!file)
    return fail(AppError::not_found("File not found: " + std::string(file_id)));
  auto project = ZEPT_TRY(storage::db::projects::get_project(database, file->project_id));
  if (!project)
    return fail(AppError::not_found("Project not found"));
  return ProjectFile{.file = std::move(*file), .project = std::move(*project)};
}

}  // namespace zept::projects
