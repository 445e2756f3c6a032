#include "commands/model_catalog.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "commands/register.hpp"
#include "models/catalog.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/seed.hpp"

namespace zept::commands::model_catalog {

namespace {

namespace catalog = models::manifest;
namespace db = storage::db;

constexpr std::string_view k_log_target = "zept_lib::commands::credentials";
constexpr std::string_view k_default_profile_setting = "default_model_profile_id";

// The providers whose curated profiles each reset renews. The catalog reset keeps the local
// models the user pulled.
constexpr std::array<std::string_view, 4> k_profile_reset_providers{"google", "openai", "anthropic",
                                                                    "ollama"};
constexpr std::array<std::string_view, 3> k_catalog_reset_providers{"google", "openai",
                                                                    "anthropic"};

Result<void> refuse_unknown_providers(db::Database& database,
                                      const models::ModelManifest& manifest) {
  for (const auto& entry : manifest.models) {
    if (!ZEPT_TRY(db::models::get_model_provider(database, entry.provider_id))) {
      return fail(AppError::validation("Unknown model provider '" + entry.provider_id +
                                       "' in catalog entry '" + entry.id + "'"));
    }
  }
  return {};
}

bool has_key(app::AppState& state, std::string_view provider_id) {
  auto key = state.keychain.get_secret(provider_id);
  return key && key->has_value();
}

}  // namespace

Result<models::ModelManifest> get_model_manifest() {
  return catalog::load_model_manifest(catalog::models_manifest_path());
}

Result<std::vector<models::ModelProfile>> save_model_manifest(
    app::AppState& state, const models::ModelManifest& manifest) {
  // Checked first, so that a refused catalog leaves both the file and the profiles as they were.
  ZEPT_TRY(refuse_unknown_providers(*state.db, manifest));
  ZEPT_TRY(catalog::write_model_manifest(catalog::models_manifest_path(), manifest));
  for (const auto& entry : manifest.models) {
    if (entry.enabled) {
      ZEPT_TRY(db::models::upsert_model_profile(*state.db, catalog::profile_from_entry(entry)));
    }
  }
  log::info(k_log_target, "Saved model manifest and refreshed profiles version={} count={}",
            manifest.version, manifest.models.size());
  return db::models::list_model_profiles(*state.db);
}

Result<models::ModelManifest> reset_model_manifest_defaults(app::AppState& state) {
  const auto path = catalog::models_manifest_path();
  // The profiles made from the catalog being replaced are curated ones too; a catalog that
  // cannot be read contributes none.
  std::vector<models::ModelManifest> catalogs;
  if (auto previous = catalog::read_model_manifest_file(path); previous && *previous) {
    catalogs.push_back(std::move(**previous));
  }
  auto defaults = catalog::default_model_manifest();
  ZEPT_TRY(catalog::write_model_manifest(path, defaults));
  catalogs.push_back(defaults);
  ZEPT_TRY(db::reset_curated_profiles(*state.db, k_catalog_reset_providers, catalogs));
  log::info(k_log_target, "Reset model manifest to pristine defaults");
  return defaults;
}

Result<std::vector<models::ModelProfile>> reset_curated_model_profiles(app::AppState& state) {
  // The ids of the catalog in use and of the built-in one: both were written by the curated pass.
  std::vector<models::ModelManifest> catalogs{catalog::default_model_manifest()};
  if (auto current = catalog::load_model_manifest(catalog::models_manifest_path())) {
    catalogs.push_back(std::move(*current));
  }
  ZEPT_TRY(db::reset_curated_profiles(*state.db, k_profile_reset_providers, catalogs));
  log::info(k_log_target, "Reset all model profiles to curated flagship defaults");
  return db::models::list_model_profiles(*state.db);
}

Result<std::vector<models::ModelProfile>> sync_selected_model_profiles(
    app::AppState& state, const std::vector<models::ModelProfile>& selected) {
  ZEPT_TRY(db::models::replace_model_profiles(*state.db, selected));
  return db::models::list_model_profiles(*state.db);
}

Result<void> upsert_custom_model_profile(app::AppState& state,
                                         const models::ModelProfile& profile) {
  if (text::is_blank(profile.id) || text::is_blank(profile.model_id)) {
    return fail(AppError::validation("Profile ID and Model ID cannot be empty"));
  }
  return db::models::upsert_model_profile(*state.db, profile);
}

std::string get_default_model_profile(app::AppState& state) {
  if (auto stored = db::policy::get_setting(*state.db, k_default_profile_setting);
      stored && *stored && (*stored)->is_string()) {
    auto id = (*stored)->get<std::string>();
    if (!id.empty())
      return id;
  }
  if (has_key(state, "openai"))
    return "openai-gpt_4o_mini";
  if (has_key(state, "anthropic"))
    return "anthropic-claude_3_5_sonnet_20241022";
  return "google-gemini_2_0_flash";
}

Result<void> set_default_model_profile(app::AppState& state, const std::string& profile_id) {
  if (text::is_blank(profile_id)) {
    return fail(AppError::validation("profile_id cannot be empty"));
  }
  return db::policy::set_setting(*state.db, k_default_profile_setting, json::Value(profile_id));
}

}  // namespace zept::commands::model_catalog

namespace zept::commands {

void register_model_catalog_commands(app::CommandTable& table) {
  using namespace app;
  using models::ModelManifest;
  using models::ModelProfile;
  // Needs no state: the catalog lives in its own file.
  table.add("get_model_manifest", RunsOn::Thread,
            [](Call& c) { c.run(model_catalog::get_model_manifest); });
  table.add("save_model_manifest", RunsOn::Thread, [](Call& c) {
    c.run(model_catalog::save_model_manifest, k_state, Arg<ModelManifest>{"manifest"});
  });
  table.add("reset_model_manifest_defaults", RunsOn::Thread,
            [](Call& c) { c.run(model_catalog::reset_model_manifest_defaults, k_state); });
  table.add("reset_curated_model_profiles", RunsOn::Thread,
            [](Call& c) { c.run(model_catalog::reset_curated_model_profiles, k_state); });
  table.add("sync_selected_model_profiles", RunsOn::Thread, [](Call& c) {
    c.run(model_catalog::sync_selected_model_profiles, k_state,
          Arg<std::vector<ModelProfile>>{"selectedProfiles"});
  });
  table.add("upsert_custom_model_profile", RunsOn::Thread, [](Call& c) {
    c.run(model_catalog::upsert_custom_model_profile, k_state, Arg<ModelProfile>{"profile"});
  });
  table.add("get_default_model_profile", RunsOn::Thread,
            [](Call& c) { c.run(model_catalog::get_default_model_profile, k_state); });
  table.add("set_default_model_profile", RunsOn::Thread, [](Call& c) {
    c.run(model_catalog::set_default_model_profile, k_state, Arg<std::string>{"profileId"});
  });
}

}  // namespace zept::commands
