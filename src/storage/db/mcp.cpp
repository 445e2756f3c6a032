/*
 * Reads and writes the `mcp_servers` table, converting between its columns and `McpServerConfig`.
 * Every query shares one column list and one row decoder, and each access function does its SQL
 * inside `Database::with`, so none of them may be called from a callback that already holds the
 * connection. The argument list and the headers are kept as JSON text: the upsert serialises them,
 * and the decoder parses them back leniently, so one unreadable value does not make the whole row
 * fail.
 */
#include "storage/db/mcp.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/time.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::mcp {

namespace {

constexpr std::string_view k_columns =
    "id, name, transport, command, args, url, headers, enabled, auto_start, created_at, "
    "updated_at";

// `condition` is pasted into the SQL as it stands, so it must be fixed text, either empty or a
// whole WHERE clause; a value from outside belongs in a bound parameter. The rowid settles the
// order of servers with the same creation time, which would otherwise be free to change between
// calls.
Result<std::vector<zept::models::McpServerConfig>> list_where(Database& database,
                                                              std::string_view condition) {
  const std::string sql = fmt::format(
      "SELECT {} FROM mcp_servers {} ORDER BY created_at ASC, rowid ASC", k_columns, condition);
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_all(sql, map_mcp_server_row);
  });
}

}  // namespace

// Works in two stages, first text to JSON value and then value to strings, and a failure of either
// gives absent. The error itself is dropped, so the caller cannot tell malformed text from JSON of
// the wrong shape.
std::optional<std::vector<std::string>> parse_args_json(std::string_view text) {
  auto value = parse_json_column(text);
  if (!value)
    return std::nullopt;
  auto args = json::read<std::vector<std::string>>(*value);
  if (!args)
    return std::nullopt;
  return std::move(*args);
}

std::optional<std::map<std::string, std::string>> parse_headers_json(std::string_view text) {
  auto value = parse_json_column(text);
  // The object test comes before the read, so an array or a bare value is turned away whatever the
  // map reader would accept.
  if (!value || !value->is_object())
    return std::nullopt;
  auto headers = json::read<std::map<std::string, std::string>>(*value);
  if (!headers)
    return std::nullopt;
  return std::move(*headers);
}

Result<zept::models::McpServerConfig> map_mcp_server_row(const sqlite::Row& row) {
  // Looking columns up by name leaves the order of the SELECT free, but a query that uses this
  // decoder must still select every name below, since a failed lookup fails the row.
  auto column = [&](std::string_view name) { return row.index_of(name); };
  zept::models::McpServerConfig config;
  config.id = ZEPT_TRY(row.text(ZEPT_TRY(column("id"))));
  config.name = ZEPT_TRY(row.text(ZEPT_TRY(column("name"))));
  config.transport =
      zept::models::mcp_transport_from_db(ZEPT_TRY(row.text(ZEPT_TRY(column("transport")))));
  config.command = ZEPT_TRY(row.optional_text(ZEPT_TRY(column("command"))));
  // A NULL column and text that does not parse both leave the field absent; only a failure to read
  // the column itself is passed on as an error.
  if (auto args = ZEPT_TRY(row.optional_text(ZEPT_TRY(column("args"))))) {
    config.args = parse_args_json(*args);
  }
  config.url = ZEPT_TRY(row.optional_text(ZEPT_TRY(column("url"))));
  if (auto headers = ZEPT_TRY(row.optional_text(ZEPT_TRY(column("headers"))))) {
    config.headers = parse_headers_json(*headers);
  }
  config.enabled = ZEPT_TRY(row.flag(ZEPT_TRY(column("enabled"))));
  config.auto_start = ZEPT_TRY(row.flag(ZEPT_TRY(column("auto_start"))));
  config.created_at = ZEPT_TRY(row.text(ZEPT_TRY(column("created_at"))));
  config.updated_at = ZEPT_TRY(row.text(ZEPT_TRY(column("updated_at"))));
  return config;
}

Result<std::optional<zept::models::McpServerConfig>> get_mcp_server(Database& database,
                                                                    std::string_view id) {
  // Built once, on the first call, since the column list never changes; the id is bound on each
  // call.
  static const std::string sql = fmt::format("SELECT {} FROM mcp_servers WHERE id = ?1", k_columns);
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_one(sql, map_mcp_server_row, id);
  });
}

Result<std::vector<zept::models::McpServerConfig>> list_mcp_servers(Database& database) {
  return list_where(database, "");
}

Result<std::vector<zept::models::McpServerConfig>> list_auto_start_mcp_servers(Database& database) {
  return list_where(database, "WHERE enabled = 1 AND auto_start = 1");
}

Result<void> upsert_mcp_server(Database& database, const zept::models::McpServerConfig& config) {
  // Both texts are made before the connection is taken, which keeps the mutex held for the
  // statement alone. An absent list stays an absent parameter, whereas a list that is present but
  // empty is still written as JSON.
  std::optional<std::string> args;
  if (config.args)
    args = json::to_json_text(*config.args);
  std::optional<std::string> headers;
  if (config.headers)
    headers = json::to_json_text(*config.headers);
  return database.with([&](sqlite::Connection& connection) {
    // The arguments bind to ?1 to ?11 by position, so a new column needs its place in the column
    // list, the VALUES, the update list and the arguments alike. `created_at` is left out of the
    // update list, which is how a stored server keeps it. The update time is the one in `config`;
    // no clock is read here.
    return connection.run(
        "INSERT INTO mcp_servers (id, name, transport, command, args, url, headers, enabled, "
        "auto_start, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
        "transport = excluded.transport, command = excluded.command, args = excluded.args, "
        "url = excluded.url, headers = excluded.headers, enabled = excluded.enabled, "
        "auto_start = excluded.auto_start, updated_at = excluded.updated_at",
        config.id, config.name, json::to_text(config.transport), config.command, args, config.url,
        headers, config.enabled, config.auto_start, config.created_at, config.updated_at);
  });
}

Result<void> set_mcp_server_enabled(Database& database, std::string_view id, bool enabled) {
  const std::string now = time::format_db(time::now());
  return database.with([&](sqlite::Connection& connection) -> Result<void> {
    // The change count is read under the same lock as the UPDATE, so another caller's write cannot
    // slip in between. SQLite counts a matched row even when its values stay the same, so enabling
    // a server that is already enabled gives 1 and succeeds; 0 means that no row has this id.
    const auto changed = ZEPT_TRY(run_counting_changes(
        connection, "UPDATE mcp_servers SET enabled = ?1, updated_at = ?2 WHERE id = ?3", enabled,
        now, id));
    if (changed == 0) {
      return fail(AppError::not_found(fmt::format("MCP server {} not found", id)));
    }
    return {};
  });
}

// The number of deleted rows is not looked at, so an id that matches nothing is a success.
Result<void> delete_mcp_server(Database& database, std::string_view id) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.run("DELETE FROM mcp_servers WHERE id = ?1", id);
  });
}

}  // namespace zept::storage::db::mcp
