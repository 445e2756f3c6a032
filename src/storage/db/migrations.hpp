#pragma once

// The numbered schema migrations. An empty file, or one written by an older version of the
// program, is brought to the current schema; `_schema_migrations` records the versions a file has.

#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::storage::db::migrations {

// Adds a column unless the table already has it. Files written before versioning may carry
// columns of later versions, and an unguarded ALTER TABLE would then fail every start.
struct AddColumn {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// Statements of fixed text, run in order.
struct Sql {
  std::string_view statements;
};

using Step = std::variant<Sql, AddColumn>;

struct Migration {
  int version;
  std::string_view name;
  std::vector<Step> steps;
};

// Every migration in version order.
const std::vector<Migration>& all();

inline constexpr int k_current_version = 8;

// Runs under the connection lock: the bookkeeping table, the baseline of a file from before
// versioning, each missing version in its own transaction, the repair of `projects.allow_shell`
// and the removal of rows that very old versions left in tables of their own.
Result<void> run_migrations(Database& database);

}  // namespace zept::storage::db::migrations
