#pragma once

// The model catalog file and the model profiles made from it: reading and saving the catalog,
// restoring the built-in one, and the commands that rewrite the stored profile set.

#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/manifest.hpp"
#include "models/profiles.hpp"

namespace zept::commands::model_catalog {

// The catalog file as stored; created from the built-in catalog when there is none.
Result<models::ModelManifest> get_model_manifest();

// Writes the catalog exactly as given, then stores one profile per enabled entry, in catalog
// order. An entry whose provider has no row is refused before anything is written. Profiles of
// entries that left the catalog stay. Answers every profile, by name.
Result<std::vector<models::ModelProfile>> save_model_manifest(
    app::AppState& state, const models::ModelManifest& manifest);

// Writes the built-in catalog, then replaces the curated profiles of "google", "openai" and
// "anthropic" with the curated set. The user's own profiles stay. Answers the catalog written.
Result<models::ModelManifest> reset_model_manifest_defaults(app::AppState& state);

// Replaces the curated profiles of "google", "openai", "anthropic" and "ollama" with the curated
// set of the catalog file; the user's own profiles stay. Answers every profile, by name.
Result<std::vector<models::ModelProfile>> reset_curated_model_profiles(app::AppState& state);

// Stores the given profiles, then deletes every stored profile that is not among them. Answers
// every profile, by name.
Result<std::vector<models::ModelProfile>> sync_selected_model_profiles(
    app::AppState& state, const std::vector<models::ModelProfile>& selected);

// Inserts or replaces a profile the user made; its id and model id must not be blank.
Result<void> upsert_custom_model_profile(app::AppState& state, const models::ModelProfile& profile);

// The setting "default_model_profile_id" when it holds a text; else the profile of the first
// provider with a stored key ("openai", then "anthropic"); else the Gemini profile. Never fails.
std::string get_default_model_profile(app::AppState& state);
Result<void> set_default_model_profile(app::AppState& state, const std::string& profile_id);

}  // namespace zept::commands::model_catalog
