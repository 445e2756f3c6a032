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

// The checked form of a project file's path: the project root joined with the relative path (its
// leading "/" removed, then its leading "\"), made canonical as every path a user or a model names
// is (paths::canonical_path: the links of the moment resolved), so that a link inside the project
// leads where it points and the path names what was checked. Refused with Validation: "Path
// traversal rejected" for a NUL or a ".." segment (split on "/"; a name such as "v1..2.csv" is
// kept), "Path cannot be empty" when nothing is left, "Target path escapes project root" when the
// checked form lies outside the canonical root or the root does not exist (a link that leads out
// counts). Touches nothing on disk. Open, make, rename or remove what it names only within a
// files::CheckedPathScope, so that a link swapped in since the check is refused instead of
// followed.
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root,
                                                   std::string_view relative_path);

// The entry that the relative path names, for deleting, moving and renaming it: checked as
// resolve_project_path checks it, answered as the checked form of its folder joined with its own
// name, which is not resolved, so that a link there is moved or removed as the link. The root
// itself when the text names nothing below it (".", "./").
Result<std::filesystem::path> resolve_project_entry(const std::filesystem::path& root,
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

// The checked form of a path below the root (see resolve_project_path): "Target path escapes
// project root" unless it lies within the canonical root (the root itself included).
Result<std::filesystem::path> check_inside_root(const std::filesystem::path& candidate,
                                                const std::filesystem::path& root);

// `prefix` and the error's text as an error made by `kind`, except the refusal of a checked path
// that changed after it was checked, which is answered as it stands.
AppError file_error(AppError error, AppError (*kind)(std::string), std::string_view prefix);

struct ProjectFile {
  models::ProjectFileRecord file;
  models::ProjectRecord project;
};

// The indexed file of that id and its project: NotFound "File not found: {id}" when no index
// holds it, NotFound "Project not found" when its project row is gone.
Result<ProjectFile> find_project_file(storage::db::Database& database, std::string_view file_id);

}  // namespace zept::projects
