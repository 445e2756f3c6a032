// The curated model profiles: one per enabled entry of the model catalog, then the four fixed
// task profiles. They are written once per database (the "profiles_seeded" setting remembers
// it), so profiles the user edited afterwards keep their values; the reset operations write them
// again on request.

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "models/catalog.hpp"
#include "storage/db/builtin/profiles.hpp"
#include "storage/db/models.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/seed.hpp"

namespace zept::storage::db {

namespace {

constexpr std::string_view k_log_target = "zept_lib::storage::db::seed";
constexpr std::string_view k_profiles_seeded = "profiles_seeded";

zept::models::ModelProfile fixed_profile(const builtin::FixedProfile& fixed) {
  return {.id = std::string(fixed.id),
          .name = std::string(fixed.name),
          .description = std::string(fixed.description),
          .provider_id = std::string(fixed.provider_id),
          .model_id = std::string(fixed.model_id),
          .temperature = fixed.temperature,
          .max_tokens = fixed.max_tokens};
}

// The catalog file is the user's to edit: when it cannot be read the built-in catalog stands in,
// and the file is left as it is for the user to repair.
zept::models::ModelManifest current_catalog() {
  auto catalog =
      zept::models::manifest::load_model_manifest(zept::models::manifest::models_manifest_path());
  if (!catalog) {
    log::debug(k_log_target, "using the built-in model catalog: {}", catalog.error().display());
    return zept::models::manifest::default_model_manifest();
  }
  return std::move(*catalog);
}

}  // namespace

Result<void> seed_curated_profiles(Database& database) {
  std::vector<zept::models::ModelProfile> profiles;
  for (const auto& entry : current_catalog().models) {
    if (entry.enabled) {
      profiles.push_back(zept::models::manifest::profile_from_entry(entry));
    }
  }
  // Written last, the fixed profiles replace a catalog entry that carries one of their ids.
  for (const auto& fixed : builtin::k_fixed_profiles) {
    profiles.push_back(fixed_profile(fixed));
  }
  for (const auto& profile : profiles) {
    // A profile must name a stored provider. An entry of an edited catalog that names none is
    // left out, so that one bad entry never keeps the application from starting.
    if (!ZEPT_TRY(models::get_model_provider(database, profile.provider_id))) {
      log::warn(k_log_target, "skipping model profile {}: there is no model provider {}",
                profile.id, profile.provider_id);
      continue;
    }
    ZEPT_TRY(models::upsert_model_profile(database, profile));
  }
  return {};
}

Result<void> seed_profiles_once(Database& database) {
  // Any stored value, false included, means the profiles were seeded. A flag that cannot be read
  // counts as absent: seeding again only rewrites the curated ids.
  if (auto seeded = policy::get_setting(database, k_profiles_seeded); seeded && *seeded) {
    return {};
  }
  ZEPT_TRY(seed_curated_profiles(database));
  // Without the flag the profiles are simply seeded again at the next opening.
  if (auto stored = policy::set_setting(database, k_profiles_seeded, json::Value(true)); !stored) {
    log::warn(k_log_target, "could not record that the model profiles were seeded: {}",
              stored.error().display());
  }
  return {};
}

std::vector<std::string> curated_profile_ids(
    std::span<const zept::models::ModelManifest> catalogs) {
  std::vector<std::string> ids;
  for (const auto& catalog : catalogs) {
    for (const auto& entry : catalog.models) {
      ids.push_back(entry.id);
    }
  }
  for (const auto& fixed : builtin::k_fixed_profiles) {
    ids.emplace_back(fixed.id);
  }
  std::ranges::sort(ids);
  const auto repeated = std::ranges::unique(ids);
  ids.erase(repeated.begin(), repeated.end());
  return ids;
}

Result<void> reset_curated_profiles(Database& database,
                                    std::span<const std::string_view> provider_ids,
                                    std::span<const zept::models::ModelManifest> catalogs) {
  for (const auto& id : curated_profile_ids(catalogs)) {
    // A profile that cannot be read or deleted is simply written over by the seeding below.
    auto stored = models::get_model_profile(database, id);
    if (!stored || !*stored ||
        std::ranges::find(provider_ids, (*stored)->provider_id) == provider_ids.end()) {
      continue;
    }
    (void)models::delete_model_profile(database, id);
  }
  return seed_curated_profiles(database);
}

}  // namespace zept::storage::db
