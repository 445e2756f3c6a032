#pragma once

// The scratch database of the spreadsheet analytics tools, apart from the application database:
// where it lies, how a connection to it is opened, how table and column names are formed from
// user text, the type of an imported column, and stored values as JSON.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "storage/lent_database.hpp"
#include "storage/sqlite.hpp"
#include "tools/registry.hpp"

namespace zept::tools::accounting {

// The `db_path` argument of the tool's call as the table of path arguments gives it (the argument
// when it is a string, else "workings/.analytics.db"), resolved and checked as every path of a
// file tool is (resolve_checked_path: a run of a project made it absolute at the root already,
// and a form the policy refuses now is the resolver's refusal, PermissionDenied). Open it only
// within a files::CheckedPathScope.
Result<std::filesystem::path> resolve_analytics_db_path(const json::Value& arguments,
                                                        std::string_view tool_name,
                                                        const ToolContext& context);

// A read-write connection to the database at the checked path, which waits 5000 ms on a lock and
// takes double-quoted text only as names (never as string literals). The file is made first
// (with its missing folders) or found as a regular file, and opened with its folder, as it was
// checked, within the caller's files::CheckedPathScope; SQLite is handed those two opened
// (sqlite::LentDatabase), so it reads and writes the checked file, and keeps its journal or
// write-ahead log beside it in the checked folder, whatever link another process swaps into the
// path meanwhile. A file that may not be written is opened read-only.
Result<sqlite::LentDatabase> open_analytics_connection(const std::filesystem::path& path);

// Lower-case ASCII letters, digits and "_", never empty, never starting with a digit, never
// starting or ending with "_".
std::string sanitize_identifier(std::string_view text);

// The second of a name becomes "{name}_1", the third "{name}_2"; generated names are not counted.
std::vector<std::string> unique_column_names(const std::vector<std::string>& names);

// An optional sign and ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> read_integer_text(std::string_view text);
// A decimal number once every "," is removed (also inf, infinity and nan).
std::optional<double> read_decimal_text(std::string_view text);

// "INTEGER", "REAL" or "TEXT" for the sampled cells of one column.
std::string infer_column_type(const std::vector<std::string_view>& cells);

// One value of a result row as JSON.
json::Value analytics_value_to_json(const sqlite::Row& row, int index);

// The string argument `name`, when it is one.
std::optional<std::string> string_argument(const json::Value& arguments, std::string_view name);

}  // namespace zept::tools::accounting
