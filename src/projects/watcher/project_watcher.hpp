#pragma once

// The watcher of one project folder: changes on disk, once the folder has been quiet for a
// moment, rebuild the project's file index and tell the front end.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/projects.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::projects::watcher {

// How long the folder must stay quiet before its index is rebuilt, and the longest a burst of
// changes may postpone that, so that a file written without pause still shows.
inline constexpr std::chrono::milliseconds k_quiet_period{300};
inline constexpr std::chrono::milliseconds k_longest_postponement{2000};
// Changes the notification thread may queue before it waits for the task.
inline constexpr std::size_t k_channel_capacity = 32;

// Receives the fresh index after each rebuild.
using FilesUpdated = std::function<void(std::string_view project_id,
                                        const std::vector<models::ProjectFileRecord>& files)>;

// A running watcher: its notification thread and its task. Destroying it stops both and closes
// the inotify descriptor; every wait of theirs wakes, and a pending rebuild is dropped.
class ProjectWatcher;

// Starts watching the folder `root` (the text stored in the project row, taken as it is) and
// every real folder below it. A root that does not exist, or that goes later (moved, deleted), is
// not an error: it is waited for, and watched again with a rebuild when it is back. Fails (Plain)
// with "Failed to initialize file watcher: {error}" or "Failed to watch directory {root}:
// {error}".
Result<std::shared_ptr<ProjectWatcher>> spawn_project_watcher(
    FilesUpdated on_files, std::shared_ptr<storage::db::Database> database, std::string project_id,
    std::string root);

}  // namespace zept::projects::watcher
