#pragma once

// The project commands of the front end: projects created, changed, shown and deleted, the
// default workspace folder, the harness zones, and a conversation opened in a project.

#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"

namespace zept::commands::projects {

// The harness zones, in the order they are laid out and listed.
inline constexpr std::string_view k_zones[] = {"input", "workings", "output"};

// The project row of that id, or NotFound "Project not found: {id}".
Result<models::ProjectRecord> load_project(storage::db::Database& database,
                                           std::string_view project_id);
// The project's index rebuilt from the disk; a failure is Storage `{prefix}{error}`.
Result<std::vector<models::ProjectFileRecord>> resync(
    storage::db::Database& database, const models::ProjectRecord& project,
    std::string_view prefix = "Failed to sync files: ");

struct NewProject {
  std::string name;
  std::optional<std::string> description, agent_id, model_profile_id, template_id;
  std::string directory_path;
  std::optional<models::HarnessScope> harness_scope;
  std::optional<bool> allow_internet, allow_os_filesystem, allow_shell, allow_mcp;
};
Result<models::ProjectRecord> create_project(app::AppState& state, const NewProject& request);

struct ProjectChange {
  std::string project_id, name;
  std::optional<std::string> description, agent_id, model_profile_id;
  std::optional<models::HarnessScope> harness_scope;
  std::optional<bool> allow_internet, allow_os_filesystem, allow_shell, allow_mcp;
  // Where the project's folder is found now, when it was moved; kept when absent.
  std::optional<std::string> directory_path;
};
Result<models::ProjectRecord> update_project(app::AppState& state, const ProjectChange& change);

Result<bool> delete_project(app::AppState& state, const std::string& project_id,
                            std::optional<bool> delete_files);
Result<std::optional<models::ProjectDetail>> get_project_detail(app::AppState& state,
                                                                const std::string& project_id);
Result<std::vector<models::ProjectFileRecord>> sync_project_files(app::AppState& state,
                                                                  const std::string& project_id);
std::string get_default_workspace_dir(app::AppState& state);
Result<std::string> set_default_workspace_dir(app::AppState& state, const std::string& path);
// The agent mode the studio chat last used for a project (none when none was stored, or when
// the stored text is not a mode), and its change; the project must exist.
Result<std::optional<models::AgentMode>> get_project_mode(app::AppState& state,
                                                          const std::string& project_id);
Result<void> set_project_mode(app::AppState& state, const std::string& project_id,
                              models::AgentMode mode);
Result<void> scaffold_project_directory(const std::string& directory_path);
Result<models::ConversationRecord> create_project_conversation(
    app::AppState& state, const std::string& project_id, const std::optional<std::string>& title);

}  // namespace zept::commands::projects
