/*
 * Stores projects and the index of their files, and reads both back into records. The column lists
 * feed the SELECT texts and the row decoders alike, so a decoder fits only rows selected through
 * its list. Sandbox and budget columns are read leniently, whereas an error in reading an
 * identity, text or time column fails the read. Single statements run under Database::with;
 * changes that must hold together, such as deleting a project with its memories or replacing a
 * file index, run in one transaction.
 */
#include "storage/db/projects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/time.hpp"
#include "storage/db/columns.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/database.hpp"
#include "storage/db/memory.hpp"

namespace zept::storage::db::projects {

namespace {

// The order matters beyond reading: insert_project binds its sixteen values by position against
// this list. A column added or moved here needs the same change in its placeholders and arguments.
constexpr auto k_project = columns(
    "id", "name", "description", "agent_id", "model_profile_id", "template_id", "directory_path",
    "harness_scope", "allow_internet", "allow_os_filesystem", "allow_shell", "allow_mcp",
    "created_at", "updated_at", "token_budget_warning_threshold", "cost_budget_usd_threshold");

// Used for reading only; insert_file names its columns itself and has to be changed along with
// this list.
constexpr auto k_project_file = columns("id", "project_id", "zone", "relative_path", "size_bytes",
                                        "mime_type", "checksum", "created_at", "updated_at");

// The sandbox and budget columns never fail a row: anything unexpected reads as the most
// restrictive setting, so a damaged row can neither lock the user out of a project nor widen
// what its tools may do.
bool lenient_flag(const sqlite::Row& row, int index) {
  auto value = row.flag(index);
  // A flag that could not be read and a stored false both give false, so a permission is granted
  // only by a readable true.
  return value && *value;
}

// Reads back what threshold_column wrote; no threshold is the answer for a null or for a value of
// another type.
std::optional<std::uint64_t> lenient_threshold(const sqlite::Row& row, int index) {
  // The type is tested first because SQLite converts on reading: a text such as "12abc" would
  // otherwise come out as the integer 12.
  if (row.type(index) != sqlite::ColumnType::Integer)
    return std::nullopt;
  auto value = row.integer(index);
  if (!value)
    return std::nullopt;
  // The cast restores the unsigned value from the 64-bit pattern: a stored -1 reads as
  // 18446744073709551615, the largest threshold.
  return static_cast<std::uint64_t>(*value);
}

std::optional<double> lenient_real(const sqlite::Row& row, int index) {
  const auto kind = row.type(index);
  // Integer is accepted beside Real, so a budget stored as the whole number 5 still reads as 5.0.
  // Null, text and blob give no threshold.
  if (kind != sqlite::ColumnType::Integer && kind != sqlite::ColumnType::Real)
    return std::nullopt;
  auto value = row.real(index);
  if (!value)
    return std::nullopt;
  return *value;
}

zept::models::HarnessScope lenient_scope(const sqlite::Row& row, int index) {
  auto text = row.text(index);
  // Both failures end at the same scope: a column that cannot be read as text here, and a text
  // that names no known scope below.
  if (!text)
    return zept::models::HarnessScope::ProjectOnly;
  return zept::models::parse_harness_scope(*text).value_or(zept::models::HarnessScope::ProjectOnly);
}

// Thresholds are unsigned; the column keeps their 64-bit pattern, which the reader takes back
// as unsigned.
std::optional<std::int64_t> threshold_column(const std::optional<std::uint64_t>& threshold) {
  if (!threshold)
    return std::nullopt;
  // SQLite integers are signed, so a threshold of 2^63 or more is stored as a negative number.
  // Comparing or sorting this column in SQL would therefore misplace such values.
  return static_cast<std::int64_t>(*threshold);
}

// Shared by the single upsert and both replacements. It works on a connection the caller already
// holds, so it can take part in an open transaction.
Result<void> insert_file(sqlite::Connection& connection,
                         const zept::models::ProjectFileRecord& file) {
  // Only a clash on id turns into an update; a breach of another constraint is still an error.
  // project_id and created_at are absent from the SET list, which is why a stored row keeps them.
  return connection.run(
      "INSERT INTO project_files (id, project_id, zone, relative_path, size_bytes, mime_type, "
      "checksum, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(id) DO UPDATE SET zone = excluded.zone, "
      "relative_path = excluded.relative_path, size_bytes = excluded.size_bytes, "
      "mime_type = excluded.mime_type, checksum = excluded.checksum, "
      "updated_at = excluded.updated_at",
      file.id, file.project_id, json::to_text(file.zone), file.relative_path, file.size_bytes,
      file.mime_type, file.checksum, time::format_db(file.created_at),
      time::format_db(file.updated_at));
}

// Fills `project` from the row in place, so that a long list is read straight into its own room.
Result<void> read_project_row(const sqlite::Row& row, zept::models::ProjectRecord& project) {
  // The lenient fields come first and return no error. From the id on, a column that cannot be
  // read ends the function, leaving the record partly filled, so callers must drop it on failure.
  project.harness_scope = lenient_scope(row, k_project["harness_scope"]);
  project.allow_internet = lenient_flag(row, k_project["allow_internet"]);
  project.allow_os_filesystem = lenient_flag(row, k_project["allow_os_filesystem"]);
  project.allow_shell = lenient_flag(row, k_project["allow_shell"]);
  project.allow_mcp = lenient_flag(row, k_project["allow_mcp"]);
  project.token_budget_warning_threshold =
      lenient_threshold(row, k_project["token_budget_warning_threshold"]);
  project.cost_budget_usd_threshold = lenient_real(row, k_project["cost_budget_usd_threshold"]);
  project.id = ZEPT_TRY(row.text(k_project["id"]));
  project.name = ZEPT_TRY(row.text(k_project["name"]));
  // The optional reads let description, agent, model profile and template be null, unlike name and
  // directory path.
  project.description = ZEPT_TRY(row.optional_text(k_project["description"]));
  project.agent_id = ZEPT_TRY(row.optional_text(k_project["agent_id"]));
  project.model_profile_id = ZEPT_TRY(row.optional_text(k_project["model_profile_id"]));
  project.template_id = ZEPT_TRY(row.optional_text(k_project["template_id"]));
  project.directory_path = ZEPT_TRY(row.text(k_project["directory_path"]));
  project.created_at = parse_timestamp(ZEPT_TRY(row.text(k_project["created_at"])));
  project.updated_at = parse_timestamp(ZEPT_TRY(row.text(k_project["updated_at"])));
  return {};
}

}  // namespace

// Wraps read_project_row for the queries that want a decoder returning its record by value.
Result<zept::models::ProjectRecord> map_project_row(const sqlite::Row& row) {
  zept::models::ProjectRecord project;
  ZEPT_TRY(read_project_row(row, project));
  return project;
}

Result<zept::models::ProjectFileRecord> map_project_file_row(const sqlite::Row& row) {
  zept::models::ProjectFileRecord file;
  // An unknown zone name files the row under Workings instead of failing it, but a zone column
  // that cannot be read as text still fails.
  file.zone = zept::models::parse_project_file_zone(ZEPT_TRY(row.text(k_project_file["zone"])))
                  .value_or(zept::models::ProjectFileZone::Workings);
  file.id = ZEPT_TRY(row.text(k_project_file["id"]));
  file.project_id = ZEPT_TRY(row.text(k_project_file["project_id"]));
  file.relative_path = ZEPT_TRY(row.text(k_project_file["relative_path"]));
  file.size_bytes = ZEPT_TRY(row.integer(k_project_file["size_bytes"]));
  file.mime_type = ZEPT_TRY(row.optional_text(k_project_file["mime_type"]));
  file.checksum = ZEPT_TRY(row.optional_text(k_project_file["checksum"]));
  file.created_at = parse_timestamp(ZEPT_TRY(row.text(k_project_file["created_at"])));
  file.updated_at = parse_timestamp(ZEPT_TRY(row.text(k_project_file["updated_at"])));
  return file;
}

// This overload does the work. It is for callers that are already inside Database::with or a
// transaction, as the project token analytics in runs.cpp is.
Result<std::optional<zept::models::ProjectRecord>> get_project(sqlite::Connection& connection,
                                                               std::string_view project_id) {
  // The text is built on the first call and kept for later ones; the column list is constant, so
  // it cannot go stale.
  static const std::string sql =
      fmt::format("SELECT {} FROM projects WHERE id = ?1", k_project.list());
  return connection.query_one(sql, map_project_row, project_id);
}

// Borrows a connection and passes on to the overload above, so both give the same answer: an empty
// optional when the id has no row.
Result<std::optional<zept::models::ProjectRecord>> get_project(Database& database,
                                                               std::string_view project_id) {
  return database.with(
      [&](sqlite::Connection& connection) { return get_project(connection, project_id); });
}

Result<std::vector<zept::models::ProjectRecord>> list_projects(Database& database) {
  static const std::string sql =
      fmt::format("SELECT {} FROM projects ORDER BY updated_at DESC", k_project.list());
  // The list is made in room reserved for its count, in the same lock: ten thousand projects
  // grown by doubling are moved again and again into fresh memory, which took longer than the
  // query and the mapping of their rows together.
  return database.with(
      [&](sqlite::Connection& connection) -> Result<std::vector<zept::models::ProjectRecord>> {
        // Count and query share one borrowed connection. The count only sizes the reservation; the
        // loop below takes whatever rows the query gives.
        const auto count = ZEPT_TRY(query_count(connection, "SELECT COUNT(*) FROM projects"));
        std::vector<zept::models::ProjectRecord> projects;
        // A negative count cast to size_t would ask for an enormous reservation, so it is raised
        // to 0 first.
        projects.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        auto statement = ZEPT_TRY(connection.prepare(sql));
        // Each row is decoded straight into a new last element. If one fails, the error returns at
        // once and the unfinished list is dropped with it, so a caller gets every project or an
        // error.
        while (ZEPT_TRY(statement.step()))
          ZEPT_TRY(read_project_row(statement.row(), projects.emplace_back()));
        return projects;
      });
}

Result<void> insert_project(Database& database, const zept::models::ProjectRecord& project) {
  // The column names come from k_project and the placeholders are numbered by hand, so ?1 to ?16
  // must match that list in number and order.
  static const std::string sql = fmt::format(
      "INSERT INTO projects ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "?14, ?15, ?16)",
      k_project.list());
  return database.with([&](sqlite::Connection& connection) {
    // The arguments follow k_project exactly: ?1 is id, ?8 harness_scope, ?13 created_at and ?16
    // the cost budget. A swap of two flags would compile and be stored without an error.
    return connection.run(sql, project.id, project.name, project.description, project.agent_id,
                          project.model_profile_id, project.template_id, project.directory_path,
                          json::to_text(project.harness_scope), project.allow_internet,
                          project.allow_os_filesystem, project.allow_shell, project.allow_mcp,
                          time::format_db(project.created_at), time::format_db(project.updated_at),
                          threshold_column(project.token_budget_warning_threshold),
                          project.cost_budget_usd_threshold);
  });
}

// The record replaces the stored fields as a whole, so an empty optional clears its column.
// Callers should start from a record they have read, not from one filled in part.
Result<void> update_project(Database& database, const zept::models::ProjectRecord& project) {
  return database.with([&](sqlite::Connection& connection) {
    // The numbering here is its own and does not follow k_project: the id comes last, as ?15. An
    // id without a row changes nothing and still succeeds.
    return connection.run(
        "UPDATE projects SET name = ?1, description = ?2, agent_id = ?3, model_profile_id = ?4, "
        "template_id = ?5, directory_path = ?6, harness_scope = ?7, allow_internet = ?8, "
        "allow_os_filesystem = ?9, allow_shell = ?10, allow_mcp = ?11, updated_at = ?12, "
        "token_budget_warning_threshold = ?13, cost_budget_usd_threshold = ?14 WHERE id = ?15",
        project.name, project.description, project.agent_id, project.model_profile_id,
        project.template_id, project.directory_path, json::to_text(project.harness_scope),
        project.allow_internet, project.allow_os_filesystem, project.allow_shell, project.allow_mcp,
        time::format_db(project.updated_at),
        threshold_column(project.token_budget_warning_threshold), project.cost_budget_usd_threshold,
        project.id);
  });
}

Result<void> delete_project(Database& database, std::string_view project_id) {
  // One transaction: a project must not disappear while its memories stay behind, nor lose its
  // memories and survive.
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    // The memories go through their own module, which is given this same connection so that its
    // deletions belong to the open transaction. An error here returns before the project row is
    // touched.
    ZEPT_TRY(memory::delete_project_memories(database, connection, project_id));
    return connection.run("DELETE FROM projects WHERE id = ?1", project_id);
  });
}

Result<std::vector<zept::models::ProjectFileRecord>> list_project_files(
    Database& database, std::string_view project_id) {
  // Zone is sorted by its stored text, so the order is alphabetical by zone name and not the order
  // of the enum.
  static const std::string sql = fmt::format(
      "SELECT {} FROM project_files WHERE project_id = ?1 ORDER BY zone ASC, relative_path ASC",
      k_project_file.list());
  return database.with(
      [&](sqlite::Connection& connection) -> Result<std::vector<zept::models::ProjectFileRecord>> {
        // The list is made to its length once, as a project of thousands of files is opened.
        const std::int64_t count = ZEPT_TRY(query_count(
            connection, "SELECT count(*) FROM project_files WHERE project_id = ?1", project_id));
        // The count is only a size for the list and uses the same project filter as the query, on
        // the same connection.
        return connection.query_all_sized(static_cast<std::size_t>(count), sql,
                                          map_project_file_row, project_id);
      });
}

// The lookup is by file id alone. A caller that needs the file to be in a certain project must
// compare the record's project_id itself.
Result<std::optional<zept::models::ProjectFileRecord>> get_project_file(Database& database,
                                                                        std::string_view file_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM project_files WHERE id = ?1", k_project_file.list());
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_one(sql, map_project_file_row, file_id);
  });
}

Result<void> upsert_project_file(Database& database, const zept::models::ProjectFileRecord& file) {
  return database.with(
      [&](sqlite::Connection& connection) { return insert_file(connection, file); });
}

// Removes index rows only; nothing here touches the files on disk. A project without rows is a
// success.
Result<void> delete_project_files(Database& database, std::string_view project_id) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.run("DELETE FROM project_files WHERE project_id = ?1", project_id);
  });
}

// project_id chooses only the rows to delete. The new rows are written under the project_id each
// record carries, so callers must pass records of the same project.
Result<void> replace_project_files(Database& database, std::string_view project_id,
                                   std::span<const zept::models::ProjectFileRecord> files) {
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    // Deleting first frees the old ids, so a file that keeps its id is inserted anew with the
    // record's creation time instead of being updated.
    ZEPT_TRY(connection.run("DELETE FROM project_files WHERE project_id = ?1", project_id));
    // The first failure leaves the transaction with an error, which keeps the old index. An empty
    // span simply empties the index, and when an id occurs twice the later record updates the
    // earlier one.
    for (const auto& file : files)
      ZEPT_TRY(insert_file(connection, file));
    return {};
  });
}

Result<void> replace_project_files(Database& database, std::string_view project_id,
                                   std::span<const zept::models::ProjectFileRecord> files,
                                   const SkippedFile& skipped) {
  // A failed INSERT undoes only its own statement, so the transaction goes on without that row.
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    // This deletion is not covered by `skipped`: if it fails, the whole replacement fails and the
    // old index stays.
    ZEPT_TRY(connection.run("DELETE FROM project_files WHERE project_id = ?1", project_id));
    for (const auto& file : files) {
      // The callback runs while the transaction is still open, so it should be short. A row
      // reported here is missing from the new index, yet the function can still return success.
      if (auto written = insert_file(connection, file); !written)
        skipped(file, written.error());
    }
    return {};
  });
}

}  // namespace zept::storage::db::projects
