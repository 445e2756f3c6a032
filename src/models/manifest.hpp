#pragma once

// The model catalog: the curated list of models from which model profiles are made, kept in the
// file "models.manifest.json". Its keys are snake_case, in the file and on the command bridge.
// The file holds the pretty form of the catalog with no line break after the final brace.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zept::models {

using json::field;
using json::Presence;

struct ModelManifestItem {
  std::string id{};
  std::string provider_id{};
  std::string model_id{};
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> badge{};
  std::optional<std::string> category{};
  std::optional<double> temperature{};
  std::optional<std::uint32_t> max_tokens{};
  std::optional<std::uint32_t> context_window{};
  bool recommended = false;
  bool enabled = true;

  bool operator==(const ModelManifestItem&) const = default;

  // The first four keys are required; the others may be missing, also from the end of the
  // array form, which therefore holds 4 to 12 elements.
  static constexpr std::string_view k_name = "ModelManifestItem";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &ModelManifestItem::id), field("provider_id", &ModelManifestItem::provider_id),
      field("model_id", &ModelManifestItem::model_id), field("name", &ModelManifestItem::name),
      field("description", &ModelManifestItem::description, Presence::Defaulted),
      field("badge", &ModelManifestItem::badge, Presence::Defaulted),
      field("category", &ModelManifestItem::category, Presence::Defaulted),
      field("temperature", &ModelManifestItem::temperature, Presence::Defaulted),
      field("max_tokens", &ModelManifestItem::max_tokens, Presence::Defaulted),
      field("context_window", &ModelManifestItem::context_window, Presence::Defaulted),
      field("recommended", &ModelManifestItem::recommended, Presence::Defaulted),
      field("enabled", &ModelManifestItem::enabled, Presence::Defaulted));
};

struct ModelManifest {
  // Both texts are carried unchanged; nothing checks or renews them.
  std::string version{};
  std::string updated_at{};
  std::vector<ModelManifestItem> models{};

  bool operator==(const ModelManifest&) const = default;

  static constexpr std::string_view k_name = "ModelManifest";
  static constexpr auto k_fields = std::make_tuple(field("version", &ModelManifest::version),
                                                   field("updated_at", &ModelManifest::updated_at),
                                                   field("models", &ModelManifest::models));
};

}  // namespace zept::models

namespace zept::models::manifest {

// Reads a catalog text: exactly one JSON value (white space around it allowed), no byte-order
// mark, no duplicate key. The failure is the reader's message.
json::ReadResult<ModelManifest> parse_model_manifest(std::string_view text);

// The file's text: the pretty form, two blanks per level, no line break at the end.
std::string encode_model_manifest(const ModelManifest& manifest);

// Reads the catalog file. No value when the file does not exist; only that counts as missing,
// so a file that cannot be read is reported (Plain) and never replaced by the caller. A file that
// does not parse is a Validation error "Failed to parse model manifest at <path>: <message>".
Result<std::optional<ModelManifest>> read_model_manifest_file(const std::filesystem::path& path);

// Replaces the file with the encoded catalog, through a temporary file and a rename, creating
// missing parent folders.
Result<void> write_model_manifest(const std::filesystem::path& path, const ModelManifest& manifest);

}  // namespace zept::models::manifest
