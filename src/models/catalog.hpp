#pragma once

// The model catalog as the application uses it: where its file lives, the built-in catalog, and
// loading the file, which creates it from the built-in catalog the first time.

#include <filesystem>

#include "base/error.hpp"
#include "models/manifest.hpp"
#include "models/profiles.hpp"

namespace zept::models::manifest {

// "~/.zept/models.manifest.json", beside the database; relative to the current folder when no
// home folder is known. Touches nothing on disk.
std::filesystem::path models_manifest_path();

// A new built-in catalog: version "1.0.0", the current time as `updated_at` (RFC 3339 with
// "+00:00"), and the sixteen curated entries, all enabled. Each call takes a fresh time stamp.
ModelManifest default_model_manifest();

// The catalog stored at `path`. Only a file that does not exist counts as missing: then the
// built-in catalog is written there (through a temporary file and a rename) and returned. A file
// that exists is never rewritten here; one that cannot be read or parsed is reported.
Result<ModelManifest> load_model_manifest(const std::filesystem::path& path);

// The model profile an enabled catalog entry stands for: the same id, name, description,
// provider, model id, temperature and output token limit. Badge, category, context size and the
// recommendation mark stay in the catalog.
ModelProfile profile_from_entry(const ModelManifestItem& entry);

}  // namespace zept::models::manifest
