#pragma once

// The built-in defaults written at every opening of the database, after the migrations.

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/manifest.hpp"

namespace zept::storage::db {

class Database;

// The pass run at every opening, in this order: the tool catalog, the model providers, the
// curated model profiles (once per database), the tool permissions, the skills and the agents.
// Providers come before profiles and skills before agents, because the rows of the later steps
// refer to those of the earlier ones. The first failing step ends the pass with its error; what
// was written before stays, and the next opening completes it.
Result<void> seed_defaults(Database& database);

// The first column of every row of `sql` (a text column), for the passes that write only what is
// missing: one read at each start rather than one per built-in entry.
Result<std::set<std::string, std::less<>>> stored_keys(Database& database, std::string_view sql);

// Writes each built-in tool definition whose row is missing; stored rows are never changed.
Result<void> seed_builtin_tools(Database& database);

// Writes each default model provider whose id has no row; stored providers are never changed.
Result<void> seed_default_providers(Database& database);

// Writes each default tool permission whose tool has no row: a decision the user stored is
// never replaced.
Result<void> seed_default_permissions(Database& database);

// Writes the curated profiles unless the setting "profiles_seeded" holds a value, then stores
// true there. A failure to store the flag only means the profiles are seeded again next time.
Result<void> seed_profiles_once(Database& database);

// Writes one profile per enabled entry of the catalog file (the built-in catalog when the file
// cannot be read), then the four fixed task profiles, each inserted or replaced by id. A profile
// whose provider has no row is skipped with a warning. Deletes nothing.
Result<void> seed_curated_profiles(Database& database);

// The ids the curated pass writes or wrote for these catalogs: every entry's id, enabled or not,
// and the four fixed profiles; sorted, each once.
std::vector<std::string> curated_profile_ids(std::span<const zept::models::ModelManifest> catalogs);

// Deletes the curated profiles (the ids of `curated_profile_ids(catalogs)`) that belong to one of
// `provider_ids`, then writes the curated set again. Profiles the user made under other ids stay.
// A profile that cannot be deleted is written over; the error of the writing is returned.
Result<void> reset_curated_profiles(Database& database,
                                    std::span<const std::string_view> provider_ids,
                                    std::span<const zept::models::ModelManifest> catalogs);

// Writes each built-in skill whose id has no row; stored skills are never changed.
Result<void> seed_builtin_skills(Database& database);

// Writes the general assistant and then, through `seed_more_agents`, the four specialists. Each
// replaces a stored agent of its id except for the creation time, and rebuilds its skill links.
Result<void> seed_builtin_agents(Database& database);
Result<void> seed_more_agents(Database& database);

}  // namespace zept::storage::db
