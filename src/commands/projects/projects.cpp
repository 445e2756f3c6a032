/*
 * Creates, changes, reads and deletes projects, each a database row tied to a folder on disk.
 * Paths from the caller are expanded first, and creating, relocating and scaffolding then turn
 * down protected folders before going on. load_project supplies the row where a missing project
 * has to be an error. Deletion takes the row before the folder, and the folder goes only when that
 * was asked for and no guard objects. The last agent mode is kept among the settings under a key
 * built from the project id, so deletion removes it separately.
 */
#include "commands/projects/projects.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "projects/paths.hpp"
#include "projects/watcher/resync.hpp"
#include "projects/workspace.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/projects.hpp"

namespace zept::commands::projects {

namespace fs = std::filesystem;
namespace db = storage::db::projects;

namespace {

constexpr std::string_view k_log_target = "zept_lib::commands::projects";

// The folder of a project as the deletion guards compare it, or nothing when it cannot be
// resolved.
std::optional<fs::path> resolved_folder(std::string_view text) {
  // A path that expands to nothing is treated like one that fails to expand, so the guards never
  // compare against an empty path.
  auto resolved = paths::expand_user_path(text);
  if (!resolved || resolved->empty())
    return std::nullopt;
  return *resolved;
}

// Whether deleting the project may remove its folder: not a protected folder, not the default
// workspace folder itself, and not a folder that another project's folder is, lies in or holds.
bool may_remove_folder(storage::db::Database& database, const fs::path& folder) {
  if (::zept::projects::is_protected_folder(folder))
    return false;
  // The workspace folder goes through the same expansion as the project's, so both sides are
  // compared in one form. Only equality counts here: with the workspace at /w, a project at /w/a
  // passes this check and one at /w does not.
  if (auto workspace = resolved_folder(::zept::projects::default_workspace_dir(database).string());
      workspace && *workspace == folder) {
    return false;
  }
  // delete_project has already removed the project's own row, so it is not in this list. Were it
  // still there, the folder would match itself below and never be removed.
  auto others = db::list_projects(database);
  // Without the list, sharing cannot be ruled out, so the folder stays.
  if (!others)
    return false;
  for (const auto& other : *others) {
    auto other_folder = resolved_folder(other.directory_path);
    if (!other_folder)
      continue;
    // Both directions matter: removing /w/a would take the files of another project at /w/a/b, and
    // a part of the files of another at /w.
    if (paths::is_within(*other_folder, folder) || paths::is_within(folder, *other_folder)) {
      return false;
    }
  }
  return true;
}

// A project never lives in a folder that holds the user's other data or the system's; creation
// and scaffolding refuse it with the same words, before either writes anything.
Result<void> refuse_protected_folder(const fs::path& folder) {
  if (::zept::projects::is_protected_folder(folder)) {
    return fail(
        AppError::validation("Invalid project directory: refusing a system or home folder"));
  }
  return {};
}

// The folder a project that lost its own is found at again: an existing folder, never made
// here, under the same rules as a new project's.
Result<std::string> located_folder(const std::string& directory_path) {
  auto resolved = paths::expand_user_path(directory_path);
  if (!resolved) {
    return fail(AppError::validation("Invalid project directory: " + resolved.error().to_string()));
  }
  ZEPT_TRY(refuse_protected_folder(*resolved));
  // The error_code overload answers false instead of throwing, so a missing path and a plain file
  // end in the same message.
  std::error_code error;
  if (!fs::is_directory(*resolved, error))
    return fail(AppError::validation("Invalid project directory: no folder at " + directory_path));
  // Native path bytes need not be valid UTF-8, so they are repaired before being kept as text in
  // the row.
  return text::repair_utf8(resolved->native());
}

// Returns nothing because the row is already gone: a folder that is kept or fails to go cannot
// undo the deletion.
void remove_project_folder(storage::db::Database& database, const models::ProjectRecord& project) {
  auto folder = resolved_folder(project.directory_path);
  if (!folder || !may_remove_folder(database, *folder)) {
    log::info(k_log_target, "kept the folder of deleted project {} directory={}", project.id,
              project.directory_path);
    return;
  }
  std::error_code error;
  // symlink_status looks at the path itself, so a project folder that is a link to a directory is
  // left alone, as is one that no longer exists.
  if (!fs::is_directory(fs::symlink_status(*folder, error)))
    return;
  // remove_all removes links as links: nothing outside the folder is followed.
  fs::remove_all(*folder, error);
  if (error) {
    log::warn(k_log_target,
              "could not remove the folder of deleted project {} directory={} error={}", project.id,
              folder->string(), error.message());
  }
}

}  // namespace

Result<models::ProjectRecord> load_project(storage::db::Database& database,
                                           std::string_view project_id) {
  // A database error is handed straight back by ZEPT_TRY, while a successful look that found no
  // row becomes NotFound.
  auto project = ZEPT_TRY(db::get_project(database, project_id));
  if (!project)
    return fail(AppError::not_found("Project not found: " + std::string(project_id)));
  return std::move(*project);
}

Result<std::vector<models::ProjectFileRecord>> resync(storage::db::Database& database,
                                                      const models::ProjectRecord& project,
                                                      std::string_view prefix) {
  auto files =
      zept::projects::watcher::resync_project_files(database, project.id, project.directory_path);
  if (!files)
    return fail(AppError::storage(std::string(prefix) + files.error().display()));
  return std::move(*files);
}

Result<models::ProjectRecord> create_project(app::AppState& state, const NewProject& request) {
  auto resolved = paths::expand_user_path(request.directory_path);
  if (!resolved) {
    return fail(AppError::validation("Invalid project directory: " + resolved.error().to_string()));
  }
  ZEPT_TRY(refuse_protected_folder(*resolved));
  std::error_code error;
  // A folder that already exists is no error here, so a project can be made over files the user
  // already has.
  fs::create_directories(*resolved, error);
  if (error)
    return fail(AppError::storage("Failed to create project directory: " + error.message()));

  // The scope also decides the default of allow_os_filesystem below. With neither given, the scope
  // is ProjectOnly and the flag false; with another scope and no flag it is true; a flag that was
  // given wins, even under ProjectOnly.
  const auto scope = request.harness_scope.value_or(models::HarnessScope::ProjectOnly);
  // One clock reading serves both times, so created_at and updated_at start out equal.
  const Timestamp stamp = time::now();
  models::ProjectRecord project{
      .id = uuid::v4(),
      .name = request.name,
      .description = request.description,
      .agent_id = request.agent_id,
      .model_profile_id = request.model_profile_id,
      .template_id = request.template_id,
      .directory_path = text::repair_utf8(resolved->native()),
      .harness_scope = scope,
      .allow_internet = request.allow_internet.value_or(true),
      .allow_os_filesystem =
          request.allow_os_filesystem.value_or(scope != models::HarnessScope::ProjectOnly),
      .allow_shell = request.allow_shell.value_or(false),
      .allow_mcp = request.allow_mcp.value_or(true),
      .token_budget_warning_threshold = std::nullopt,
      .cost_budget_usd_threshold = std::nullopt,
      .created_at = stamp,
      .updated_at = stamp,
  };
  // A failed insert leaves the folder: it may hold the user's files already.
  ZEPT_TRY(db::insert_project(*state.db, project));
  return project;
}

Result<models::ProjectRecord> update_project(app::AppState& state, const ProjectChange& change) {
  auto project = ZEPT_TRY(load_project(*state.db, change.project_id));
  // These four are replaced as they come, so an absent description, agent or model profile clears
  // the stored one. The optional fields after them keep the stored value when absent.
  project.name = change.name;
  project.description = change.description;
  project.agent_id = change.agent_id;
  project.model_profile_id = change.model_profile_id;
  // allow_os_filesystem is not derived again from a new scope, as it is at creation; it changes
  // only when sent itself.
  if (change.harness_scope)
    project.harness_scope = *change.harness_scope;
  if (change.allow_internet)
    project.allow_internet = *change.allow_internet;
  if (change.allow_os_filesystem)
    project.allow_os_filesystem = *change.allow_os_filesystem;
  if (change.allow_shell)
    project.allow_shell = *change.allow_shell;
  if (change.allow_mcp)
    project.allow_mcp = *change.allow_mcp;
  // A refused folder returns from here before the row is written, so none of the other changes are
  // saved either.
  if (change.directory_path)
    project.directory_path = ZEPT_TRY(located_folder(*change.directory_path));
  project.updated_at = time::now();
  ZEPT_TRY(db::update_project(*state.db, project));
  return project;
}

namespace {

// The agent mode the studio chat last used for a project, kept with the workspace so that a
// browser or window that has not stored one of its own opens the project in it.
std::string project_mode_key(std::string_view project_id) {
  // For the id "p1" the key is "project_mode:p1". Reading, writing and deletion share this
  // function, so changing the format would leave modes stored under the old keys unread.
  return fmt::format("project_mode:{}", project_id);
}

}  // namespace

Result<bool> delete_project(app::AppState& state, const std::string& project_id,
                            std::optional<bool> delete_files) {
  // Read before the row goes, since the folder's path is needed afterwards. An id with no row is
  // not refused at this point; it just leaves no folder to remove.
  auto project = ZEPT_TRY(db::get_project(*state.db, project_id));
  state.stop_project_watcher(project_id);
  // The row goes first: a project whose row stays must keep its files.
  ZEPT_TRY(db::delete_project(*state.db, project_id));
  (void)storage::db::policy::delete_setting(*state.db, project_mode_key(project_id));
  // An absent delete_files means the files stay. The answer is true even when the folder was kept
  // or could not be fully removed.
  if (project && delete_files.value_or(false))
    remove_project_folder(*state.db, *project);
  return true;
}

Result<std::optional<models::ProjectDetail>> get_project_detail(app::AppState& state,
                                                                const std::string& project_id) {
  auto project = ZEPT_TRY(db::get_project(*state.db, project_id));
  // An unknown id gives an empty value here, not the NotFound of load_project.
  if (!project)
    return std::optional<models::ProjectDetail>();
  auto files = zept::projects::watcher::resync_project_files(*state.db, project->id,
                                                             project->directory_path);
  // A failed resync does not hide the project: the file rows already in the database are shown
  // instead.
  if (!files)
    files = ZEPT_TRY(db::list_project_files(*state.db, project->id));
  // Worked out before the next statement moves the record away.
  const bool folder_missing = !zept::projects::project_folder_exists(*project);
  auto detail = models::make_project_detail(std::move(*project), std::move(*files));
  detail.folder_missing = folder_missing;
  return std::optional(std::move(detail));
}

Result<std::vector<models::ProjectFileRecord>> sync_project_files(app::AppState& state,
                                                                  const std::string& project_id) {
  // Unlike get_project_detail, an explicit sync reports a missing project or a failed resync as an
  // error and does not fall back to stored rows.
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  return resync(*state.db, project, "Failed to sync project files: ");
}

std::string get_default_workspace_dir(app::AppState& state) {
  // may_remove_folder uses the same lookup, so changing the default moves that guard along with
  // it.
  return ::zept::projects::default_workspace_dir(*state.db).string();
}

Result<std::string> set_default_workspace_dir(app::AppState& state, const std::string& path) {
  auto resolved = paths::expand_user_path(path);
  if (!resolved) {
    return fail(
        AppError::validation("Invalid workspace directory: " + resolved.error().to_string()));
  }
  std::error_code error;
  // The folder is made before the setting is written, so one that cannot be created does not
  // become the default.
  fs::create_directories(*resolved, error);
  if (error) {
    return fail(AppError::storage("Failed to create workspace directory: " + error.message()));
  }
  std::string text = text::repair_utf8(resolved->native());
  ZEPT_TRY(storage::db::policy::set_setting(*state.db, ::zept::projects::k_workspace_setting,
                                            json::Value(text)));
  return text;
}

Result<std::optional<models::AgentMode>> get_project_mode(app::AppState& state,
                                                          const std::string& project_id) {
  auto stored = ZEPT_TRY(storage::db::policy::get_setting(*state.db, project_mode_key(project_id)));
  // A setting of another JSON type reads as no mode; a failed database read, by contrast, has
  // already returned as an error.
  if (!stored || !stored->is_string())
    return std::optional<models::AgentMode>();
  return json::enum_from_text<models::AgentMode>(stored->get_ref<const std::string&>());
}

Result<void> set_project_mode(app::AppState& state, const std::string& project_id,
                              models::AgentMode mode) {
  // Loaded only to check that the project exists, so that no mode is stored for an unknown id.
  ZEPT_TRY(load_project(*state.db, project_id));
  return storage::db::policy::set_setting(*state.db, project_mode_key(project_id),
                                          json::Value(std::string(json::to_text(mode))));
}

Result<void> scaffold_project_directory(const std::string& directory_path) {
  auto resolved = paths::expand_user_path(directory_path);
  if (!resolved)
    return fail(AppError::validation("Invalid directory: " + resolved.error().to_string()));
  ZEPT_TRY(refuse_protected_folder(*resolved));
  // The first failure ends the loop and leaves the earlier zones in place: if workings fails,
  // input stays and output is not tried. Running it again is harmless, since existing folders are
  // accepted.
  for (std::string_view zone : k_zones) {
    std::error_code error;
    fs::create_directories(*resolved / zone, error);
    if (error) {
      return fail(AppError::storage(
          fmt::format("Failed to create {}/ directory: {}", zone, error.message())));
    }
  }
  return {};
}

Result<models::ConversationRecord> create_project_conversation(
    app::AppState& state, const std::string& project_id, const std::optional<std::string>& title) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const Timestamp stamp = time::now();
  // The conversation takes the project's agent as it is now. Only an absent title becomes "New
  // Session"; an empty one is kept as given.
  models::ConversationRecord conversation{
      .id = uuid::v4(),
      .agent_id = project.agent_id,
      .project_id = project.id,
      .title = title.value_or("New Session"),
      .created_at = stamp,
      .updated_at = stamp,
  };
  ZEPT_TRY(storage::db::conversations::upsert_conversation(*state.db, conversation));
  return conversation;
}

}  // namespace zept::commands::projects
