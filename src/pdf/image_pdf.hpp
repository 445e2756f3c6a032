#pragma once

// A PDF whose every page is one JPEG picture stretched over an A4 page: no text layer, no fonts,
// no metadata. The raster rendering of documents and the export of pages the front end has
// already rendered both end here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zept::pdf {

// One page picture: its size in pixels (told to PDF readers; the page stays A4) and the bytes of
// a complete JPEG file, embedded as they are.
struct JpegPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data;
};

// The bytes of the file for `pages` (at least one), laid out object by object in number order
// with a cross-reference stream at the end. Fails when an offset would not fit the table.
Result<std::string> image_pdf_bytes(const std::vector<JpegPage>& pages,
                                    const std::filesystem::path& path);

// Writes the file for `pages` to `path` (already resolved), creating missing parent folders. The
// whole file is built first and then replaces any file at `path` in one step, so a failed write
// leaves the old file as it was. The result is the number of pages.
Result<std::uint32_t> write_image_pdf(const std::vector<JpegPage>& pages,
                                      const std::filesystem::path& path);

}  // namespace zept::pdf
