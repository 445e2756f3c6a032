#pragma once

// Projects with their harness settings and budget thresholds, and the index of the files in
// their zones.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/projects.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::storage::db::projects {

Result<std::optional<zept::models::ProjectRecord>> get_project(Database& database,
                                                               std::string_view project_id);
// The same on a connection that the caller already holds.
Result<std::optional<zept::models::ProjectRecord>> get_project(sqlite::Connection& connection,
                                                               std::string_view project_id);
// Every project, the most recently updated first.
Result<std::vector<zept::models::ProjectRecord>> list_projects(Database& database);
Result<void> insert_project(Database& database, const zept::models::ProjectRecord& project);
// Writes every field but id and creation time; the update time is the record's own.
Result<void> update_project(Database& database, const zept::models::ProjectRecord& project);
// Deletes the project and its semantic memories together; its file rows go with it, its
// conversations and runs stay without a project.
Result<void> delete_project(Database& database, std::string_view project_id);

// The project's files ordered by zone text, then relative path.
Result<std::vector<zept::models::ProjectFileRecord>> list_project_files(
    Database& database, std::string_view project_id);
// The indexed file of that id, in whichever project it is.
Result<std::optional<zept::models::ProjectFileRecord>> get_project_file(Database& database,
                                                                        std::string_view file_id);
// Inserts the file row, or updates zone, path, size, type, checksum and update time of a stored
// one; its project and creation time stay.
Result<void> upsert_project_file(Database& database, const zept::models::ProjectFileRecord& file);
Result<void> delete_project_files(Database& database, std::string_view project_id);
// Replaces the project's whole file index by `files` at once: readers see the old index or the
// new one, never a half-written one, and a failure keeps the old index.
Result<void> replace_project_files(Database& database, std::string_view project_id,
                                   std::span<const zept::models::ProjectFileRecord> files);
// The same, but a row that cannot be written is handed to `skipped` and left out while the
// others are written; only a failure of the replacement as a whole fails it.
using SkippedFile =
    std::function<void(const zept::models::ProjectFileRecord& file, const AppError& error)>;
Result<void> replace_project_files(Database& database, std::string_view project_id,
                                   std::span<const zept::models::ProjectFileRecord> files,
                                   const SkippedFile& skipped);

// Row decoders; the columns are those the access functions above select, in their order.
Result<zept::models::ProjectRecord> map_project_row(const sqlite::Row& row);
Result<zept::models::ProjectFileRecord> map_project_file_row(const sqlite::Row& row);

}  // namespace zept::storage::db::projects
