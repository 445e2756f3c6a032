#pragma once

// The file commands of the front end's project explorer: files and folders created, deleted,
// moved and imported inside the project folder, and opened with the desktop's programs.

#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/projects.hpp"

namespace zept::commands::projects {

using FileList = std::vector<models::ProjectFileRecord>;

Result<void> open_project_file(app::AppState& state, const std::string& file_id);
Result<FileList> create_project_file(app::AppState& state, const std::string& project_id,
                                     const std::string& relative_path,
                                     const std::optional<std::string>& content);
Result<void> create_project_folder(app::AppState& state, const std::string& project_id,
                                   const std::string& relative_path);
Result<FileList> delete_project_path(app::AppState& state, const std::string& project_id,
                                     const std::string& relative_path);
// Moves or renames inside the project in one rename; an existing target other than the source
// itself is refused, so no file is ever replaced.
Result<FileList> move_path_within_project(app::AppState& state, const std::string& project_id,
                                          const std::string& source, const std::string& target);
Result<FileList> import_project_files(app::AppState& state, const std::string& project_id,
                                      const std::string& target_zone,
                                      const std::optional<std::string>& target_directory,
                                      const std::vector<std::string>& source_paths);
Result<void> open_project_directory(app::AppState& state, const std::string& project_id);

// Copies a folder into `target` (created when missing, merged when it exists): folders by
// recursion, files replacing files of the same name, links recreated as links with the same
// target text (their targets are never read). The first failure ends the copy.
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& target);

}  // namespace zept::commands::projects
