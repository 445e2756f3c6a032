#pragma once

// Where project folders may live: the default workspace folder under which new projects are
// proposed, and the folders that hold the user's other data or the system's, which are never
// taken as a project folder nor removed with one.

#include <filesystem>
#include <string_view>

namespace zept::storage::db {
class Database;
}

namespace zept::projects {

// The setting that holds the default workspace folder as a JSON string.
inline constexpr std::string_view k_workspace_setting = "workspace_directory";

// The stored default workspace folder when it is an absolute path, else "~/ZEPT/Projects";
// created when missing (a failure is ignored). Never fails.
std::filesystem::path default_workspace_dir(storage::db::Database& database);

// Whether `folder` (resolved: absolute, canonical where it exists) is "/", the home folder or one
// of its ancestors, the application's folder or a folder inside it, or a system folder or a folder
// below one (a folder inside the home folder or below "/run/media" excepted). Folders are compared
// by components in canonical form.
bool is_protected_folder(const std::filesystem::path& folder);

}  // namespace zept::projects
