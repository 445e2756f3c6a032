/*
 * Supplies the model catalog by reading the stored manifest or, when there is none, by copying the
 * compiled-in entries into a new one and saving it, and maps single entries to model profiles.
 */
#include "models/catalog.hpp"

#include "base/paths.hpp"
#include "base/time.hpp"
#include "models/builtin_catalog.hpp"

namespace zept::models::manifest {

std::filesystem::path models_manifest_path() {
  return paths::data_directory() / "models.manifest.json";
}

ModelManifest default_model_manifest() {
  ModelManifest manifest{.version = std::string(k_builtin_catalog_version),
                         .updated_at = time::format_db(time::now()),
                         .models = {}};
  manifest.models.reserve(k_builtin_catalog.size());
  for (const auto& entry : k_builtin_catalog) {
    // The built-in entries carry no enabled flag that is read here, so each one starts enabled.
    // The strings are copied, so the manifest owns its text.
    manifest.models.push_back({.id = std::string(entry.id),
                               .provider_id = std::string(entry.provider_id),
                               .model_id = std::string(entry.model_id),
                               .name = std::string(entry.name),
                               .description = std::string(entry.description),
                               .badge = std::string(entry.badge),
                               .category = std::string(entry.category),
                               .temperature = entry.temperature,
                               .max_tokens = entry.max_tokens,
                               .context_window = entry.context_window,
                               .recommended = entry.recommended,
                               .enabled = true});
  }
  return manifest;
}

Result<ModelManifest> load_model_manifest(const std::filesystem::path& path) {
  // Two outcomes are kept apart: a read error leaves the function at once, while an empty optional
  // means no file and falls through to the defaults.
  if (auto stored = ZEPT_TRY(read_model_manifest_file(path))) {
    return std::move(*stored);
  }
  auto manifest = default_model_manifest();
  // A failed write is returned as the error, so the caller does not get the defaults unless they
  // were also saved.
  ZEPT_TRY(write_model_manifest(path, manifest));
  return manifest;
}

ModelProfile profile_from_entry(const ModelManifestItem& entry) {
  return {.id = entry.id,
          .name = entry.name,
          .description = entry.description,
          .provider_id = entry.provider_id,
          .model_id = entry.model_id,
          .temperature = entry.temperature,
          .max_tokens = entry.max_tokens};
}

}  // namespace zept::models::manifest
