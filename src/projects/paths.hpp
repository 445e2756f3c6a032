#pragma once

// Paths inside a project folder, and the lookup of an indexed project file by its id.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "models/projects.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::projects {

// The project root joined with a file's relative path (its leading "/" removed, then its leading
// "\"). Refused with Validation: "Path traversal rejected" for a NUL or a ".." segment (split on
// "/"; a name such as "v1..2.csv" is kept), "Path
// cannot be empty" when nothing is left, "Target path escapes project root" when the nearest
// existing ancestor of the joined path, made canonical, lies outside the canonical root (a link
// that leads out counts). Touches nothing on disk.
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root,
                                                   std::string_view relative_path);

// The text without its leading "/" characters and then its leading "\" characters.
std::string_view strip_leading_separators(std::string_view text);

// Whether the project's folder is there: a folder (or a link to one) at its stored path. A folder
// moved, renamed or deleted since leaves the project without its files until it is found again.
bool project_folder_exists(const models::ProjectRecord& project);
// NotFound "project folder {path}" when the folder is not there: what would write into it would
// make a new, empty folder at the old place and split the project in two.
Result<void> require_project_folder(const models::ProjectRecord& project);

// The canonical form of the root, or the root unchanged when it has none (it does not exist).
std::filesystem::path canonical_root(const std::filesystem::path& root);

// "Target path escapes project root" unless the nearest existing ancestor of `candidate`, made
// canonical, lies within the canonical root (the root itself included).
Result<void> check_inside_root(const std::filesystem::path& candidate,
                               const std::filesystem::path& root);

struct ProjectFile {
  models::ProjectFileRecord file;
  models::ProjectRecord project;
};

// The indexed file of that id and its project: NotFound "File not found: {id}" when no index
// holds it, NotFound "Project not found" when its project row is gone.
Result<ProjectFile> find_project_file(storage::db::Database& database, std::string_view file_id);

}  // namespace zept::projects
