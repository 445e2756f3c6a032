#pragma once

// The export of project files to PDF in the project's output zone: a text file typeset as a
// document, or pages the front end has rendered as pictures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"

namespace zept::commands::projects::exports {

// The size (width, height) of a JPEG picture, read from its frame header (any of the four
// non-differential kinds) found by walking the marker segments from the start-of-image marker to
// the start of the scan, so that a thumbnail inside a segment does not count. Nothing for bytes
// that are not a JPEG picture or whose frame header gives no size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view bytes);

// "output/{stem}.pdf" for the file stem of `relative_path`, or `fallback` without one.
std::string export_target(std::string_view relative_path, std::string_view fallback);

Result<std::string> export_project_file_to_pdf(app::AppState& state, const std::string& project_id,
                                               const std::string& relative_path);
Result<std::string> export_rendered_document_pdf(app::AppState& state,
                                                 const std::string& project_id,
                                                 const std::string& relative_path,
                                                 const std::vector<std::string>& pages_base64);

}  // namespace zept::commands::projects::exports
