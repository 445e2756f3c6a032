#pragma once

// The stored configurations of the MCP servers the user has added.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/mcp.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::storage::db::mcp {

Result<std::optional<zept::models::McpServerConfig>> get_mcp_server(Database& database,
                                                                    std::string_view id);
// Every server, in the order they were created.
Result<std::vector<zept::models::McpServerConfig>> list_mcp_servers(Database& database);
// The servers that are enabled and set to start automatically, in the order they were created.
Result<std::vector<zept::models::McpServerConfig>> list_auto_start_mcp_servers(Database& database);
// Inserts the configuration, or replaces every column of a stored one but its id and creation
// time. A name that another server has is refused by the table.
Result<void> upsert_mcp_server(Database& database, const zept::models::McpServerConfig& config);
// Turns the server on or off and stamps the update time; an unknown id is NotFound.
Result<void> set_mcp_server_enabled(Database& database, std::string_view id, bool enabled);
Result<void> delete_mcp_server(Database& database, std::string_view id);

// The readers of the two JSON columns: anything but an array of strings, or an object of string
// values, reads as absent.
std::optional<std::vector<std::string>> parse_args_json(std::string_view text);
std::optional<std::map<std::string, std::string>> parse_headers_json(std::string_view text);

// The row decoder; it finds the columns by name.
Result<zept::models::McpServerConfig> map_mcp_server_row(const sqlite::Row& row);

}  // namespace zept::storage::db::mcp
