/*
 * Moves the model catalog between its file, its JSON text and its records. Reading passes through
 * a UTF-8 check and then the parser; writing encodes the whole catalog before the file is
 * replaced.
 */
#include "models/manifest.hpp"

#include "base/files.hpp"
#include "base/text.hpp"

namespace zept::models::manifest {

json::ReadResult<ModelManifest> parse_model_manifest(std::string_view text) {
  return json::read_text<ModelManifest>(text);
}

std::string encode_model_manifest(const ModelManifest& manifest) {
  return json::to_json_pretty(manifest);
}

Result<std::optional<ModelManifest>> read_model_manifest_file(const std::filesystem::path& path) {
  auto content = ZEPT_TRY(files::read_if_exists(path));
  // A missing file is a success that holds no value, so callers must test the optional as well as
  // the result.
  if (!content)
    return std::optional<ModelManifest>();
  // Checked ahead of the parser, so bad bytes give this Plain error and not the Validation error
  // below.
  if (!text::is_valid_utf8(*content)) {
    return fail(AppError::plain("stream did not contain valid UTF-8"));
  }
  auto manifest = parse_model_manifest(*content);
  if (!manifest) {
    return fail(AppError::validation("Failed to parse model manifest at " + path.string() + ": " +
                                     manifest.error()));
  }
  return std::optional<ModelManifest>(std::move(*manifest));
}

Result<void> write_model_manifest(const std::filesystem::path& path,
                                  const ModelManifest& manifest) {
  // The catalog sits among the user's private files; a new one is the owner's alone.
  return files::write_atomically(path, encode_model_manifest(manifest), 0600);
}

}  // namespace zept::models::manifest
