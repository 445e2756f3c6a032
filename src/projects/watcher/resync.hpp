#pragma once

// The project's file index rebuilt from the disk. Every caller (the project commands, the
// watcher, the exports, the end of a project's run) goes through `resync_project_files`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/projects.hpp"

namespace zept::storage::db {
class Database;
}
namespace zept::events {
class EventSink;
}

namespace zept::projects::watcher {

inline constexpr std::string_view k_log_target = "zept_lib::runtime::watcher";

// Folders deeper than this below a top-level folder are not entered.
inline constexpr unsigned k_max_zone_depth = 10;

// One file found by the walk of a top-level folder.
struct ScannedFile {
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> mime_type;
};

// Walks the project root `root` (the text stored in the project row; "~" is expanded) and
// replaces the project's index with one row per file found, in one transaction. Names beginning
// with "." or "~" are skipped at every depth; files directly in the root are workings. A link is
// followed only when its target lies inside the project, and no folder is entered twice, so
// links neither leak files from elsewhere nor repeat them. A file keeps the id its path had in
// the previous index; a new path gets a fresh id. When every file found is a row of the previous
// index as it stands (zone, size, type, no checksum) and no row is gone, nothing is written and
// the rows keep the times of the pass that wrote them. Passes over one project run one at a time.
// The answer is the project's index as stored afterwards (ordered by zone text, then path), or
// the failure: the root cannot be resolved or it exists but cannot be listed (the old index
// stays), both Plain and naming the root, or the database's own error. A root that does not
// exist gives an empty index.
Result<std::vector<models::ProjectFileRecord>> resync_project_files(storage::db::Database& database,
                                                                    std::string_view project_id,
                                                                    std::string_view root);

// The refresh at the end of a project's run: the index rebuilt and, on success, sent to the front
// end as "project:files-updated" {projectId, files}; a failure sends nothing. True on success.
bool resync_and_announce(storage::db::Database& database, events::EventSink& events,
                         std::string_view project_id, std::string_view root);

}  // namespace zept::projects::watcher
