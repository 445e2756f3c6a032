#pragma once

// The raster rendering of a document, used when the vector compiler fails: the title and the
// Markdown text become page pictures through a small line-based layout (headings, bullets and
// table rows recognised by their first characters, nothing else), each page encoded as a JPEG
// picture and the pictures written as an image-only PDF.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/sync.hpp"

namespace zept::pdf {

// One entry of the layout: a text block, or a vertical spacer when the text is empty.
struct RasterLine {
  std::string text;
  // Font size in pixels; for a spacer, the base of its height.
  float font_size = 0;
  bool bold = false;

  bool operator==(const RasterLine&) const = default;
};

// Layout figures of a page, in pixels.
namespace raster {
inline constexpr float k_left = 48;
inline constexpr float k_top = 48;
inline constexpr float k_text_width = 1104;
inline constexpr float k_bottom = 1649;
inline constexpr float k_break_guard = 49;
inline constexpr float k_block_gap = 4;
inline constexpr std::size_t k_max_chars = 400'000;
inline constexpr std::size_t k_max_pages = 200;
}  // namespace raster

// The entries for a title and a Markdown text: the title (when not empty) at 28 pixels bold, then
// one or two entries per line of the text. A text longer than the character limit is cut there
// and ends with the truncation note in bold.
std::vector<RasterLine> raster_lines(std::string_view title, std::string_view markdown);

struct RasterPdf {
  std::uint32_t pages = 0;
  // The document ran past the page limit: what would have begun the next page was left out.
  bool cut_at_page_limit = false;
};

// Draws the document as pages, encodes them and writes them to `path` as an image-only PDF.
// `cancel` (when given) is looked at between pages; a cancelled rendering writes nothing.
Result<RasterPdf> render_raster_pdf(std::string_view title, std::string_view markdown,
                                    const std::filesystem::path& path,
                                    const CancelToken* cancel = nullptr);

}  // namespace zept::pdf
