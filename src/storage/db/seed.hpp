#pragma once

// The built-in defaults written at every opening of the database, after the migrations.

#include "base/error.hpp"

namespace zept::storage::db {

class Database;

// Writes every built-in default that is missing. Its first step is the tool catalog; the first
// failing step ends it with that step's error.
Result<void> seed_defaults(Database& database);

// Writes each built-in tool definition whose row is missing; stored rows are never changed.
Result<void> seed_builtin_tools(Database& database);

}  // namespace zept::storage::db
