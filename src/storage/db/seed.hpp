#pragma once

// The built-in defaults written at every opening of the database, after the migrations.

#include "base/error.hpp"

namespace zept::storage::db {

class Database;

// The pass run at every opening, in this order: the tool catalog, the model providers, the
// curated model profiles (once per database), the tool permissions, the skills and the agents.
// Providers come before profiles and skills before agents, because the rows of the later steps
// refer to those of the earlier ones. The first failing step ends the pass with its error; what
// was written before stays, and the next opening completes it.
Result<void> seed_defaults(Database& database);

// Writes each built-in tool definition whose row is missing; stored rows are never changed.
Result<void> seed_builtin_tools(Database& database);

// Writes each built-in skill whose id has no row; stored skills are never changed.
Result<void> seed_builtin_skills(Database& database);

// Writes the general assistant and then, through `seed_more_agents`, the four specialists. Each
// replaces a stored agent of its id except for the creation time, and rebuilds its skill links.
Result<void> seed_builtin_agents(Database& database);
Result<void> seed_more_agents(Database& database);

}  // namespace zept::storage::db
