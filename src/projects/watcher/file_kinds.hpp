#pragma once

// How the file index classifies what it finds: the zone of a top-level folder by its name and
// the MIME type of a file by its extension.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "models/enums.hpp"

namespace zept::projects::watcher {

// The zone of a top-level folder of the project, by its whole name lower-cased: "input",
// "inputs", "source", "sources" are input; "output", "outputs", "export", "results",
// "deliverable", "deliverables" are output; every other name is workings.
models::ProjectFileZone zone_for_folder(std::string_view name);

// The MIME type of the file's extension (the text after the last "." of its name, lower-cased;
// none when the name has no "." but a leading one), or none for an extension not in the table.
std::optional<std::string> mime_for_extension(const std::filesystem::path& path);

// Every entry of that table: an extension and its MIME type.
std::span<const std::pair<std::string_view, std::string_view>> mime_types();

}  // namespace zept::projects::watcher
