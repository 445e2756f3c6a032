#include "projects/paths.hpp"

#include <system_error>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "storage/db/projects.hpp"

namespace zept::projects {

namespace fs = std::filesystem;

namespace {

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

// The relative text with its separators stripped, refused as resolve_project_path refuses it.
Result<std::string_view> checked_relative_text(std::string_view relative_path) {
  const std::string_view rest = strip_leading_separators(relative_path);
  // The segments are those of the text that is joined: stripping a leading "\" can uncover one.
  if (relative_path.find('\0') != std::string_view::npos || has_parent_segment(rest)) {
    return fail(AppError::validation("Path traversal rejected"));
  }
  if (rest.empty())
    return fail(AppError::validation("Path cannot be empty"));
  return rest;
}

AppError escapes_root() {
  return AppError::validation("Target path escapes project root");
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

Result<fs::path> check_inside_root(const fs::path& candidate, const fs::path& root) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  // A root that does not exist holds nothing.
  if (error)
    return fail(escapes_root());
  auto checked = paths::canonical_path(candidate);
  if (!checked || !paths::is_within(*checked, real_root))
    return fail(escapes_root());
  return std::move(*checked);
}

std::string_view strip_leading_separators(std::string_view text) {
  // First every "/", then every "\": "\" is an ordinary name character here, so "\/etc" keeps
  // its "/" and then joins as an absolute path, which the root check refuses.
  return without_leading(without_leading(text, '/'), '\\');
}

Result<fs::path> resolve_project_path(const fs::path& root, std::string_view relative_path) {
  const std::string_view rest = ZEPT_TRY(checked_relative_text(relative_path));
  return check_inside_root(root / fs::path(rest), root);
}

Result<fs::path> resolve_project_entry(const fs::path& root, std::string_view relative_path) {
  const std::string_view rest = ZEPT_TRY(checked_relative_text(relative_path));
  const fs::path candidate = root / fs::path(rest);
  // What the entry leads to must lie inside too: a link that leads out is refused, as a path.
  const fs::path checked = ZEPT_TRY(check_inside_root(candidate, root));
  // The folder joined part by part as the candidate was, the last name kept apart.
  fs::path folder = root;
  fs::path name;
  for (const auto& part : fs::path(rest)) {
    if (part.empty() || part == ".")
      continue;
    if (!name.empty())
      folder /= name;
    name = part;
  }
  if (name.empty())
    return checked;
  return ZEPT_TRY(check_inside_root(folder, root)) / name;
}

AppError file_error(AppError error, AppError (*kind)(std::string), std::string_view prefix) {
  if (error.kind() == ErrorKind::PermissionDenied)
    return error;
  return kind(std::string(prefix) + error.text());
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
