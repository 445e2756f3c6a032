#pragma once

// The state of one compilation: pending A4 pages, each a list of drawing operations in painting
// order and a cursor (how far down the page the next block starts), plus the bookmarks, the fonts
// and pictures the document has taken in so far. Layout only appends operations here; the PDF
// writer turns the finished pages into the file. Keeping the operations as data lets every
// placement rule be checked without reading a PDF back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zept::pdf::compiler {

// Page geometry in points; layout y grows downward from the top edge of the page.
inline constexpr float k_page_width = 595.28f;
inline constexpr float k_page_height = 841.89f;
inline constexpr float k_left_margin = 48.0f;
inline constexpr float k_content_width = 499.28f;
inline constexpr float k_new_page_cursor = 52.0f;
inline constexpr float k_bottom_limit = 793.89f;
inline constexpr float k_fresh_page_limit = 53.0f;
inline constexpr float k_content_height = 741.89f;

// A layout y in PDF space (origin at the bottom-left corner).
inline float to_pdf_y(float layout_y) {
  return k_page_height - layout_y;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// A colour given as whole numbers over 255.
inline Rgb rgb255(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0};
}

// A font face of the layout engine's font database: the font file (numbered by the font system)
// and the face's index within it.
struct FaceId {
  std::uint32_t file = 0;
  std::uint32_t index = 0;
  auto operator<=>(const FaceId&) const = default;
};

// One positioned glyph of a laid-out line.
struct LaidOutGlyph {
  FaceId face;
  std::uint32_t glyph = 0;
  float size = 0;         // font size, pt
  float x = 0;            // from the start of the line, pt
  float y_offset = 0;     // vertical shift from the baseline (marks), pt, downward
  std::size_t start = 0;  // byte range, within the line's text, that the glyph shows
  std::size_t end = 0;
};

// One visual line as text layout hands it on. `text` is the whole text the line belongs to (it
// outlives the line; the glyphs' ranges index into it); `baseline` and `top` are measured from
// the top of the laid-out text.
struct LaidOutLine {
  std::string_view text;
  float baseline = 0;
  float top = 0;
  float height = 0;
  float width = 0;
  std::vector<LaidOutGlyph> glyphs;
};

namespace op {
struct SetFill {
  Rgb colour;
};
struct SetStroke {
  Rgb colour;
};
struct SetLineWidth {
  float width = 0;
};
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;  // lower-left corner, PDF space
  bool filled = false;                        // else stroked
};
struct Line {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct Image {
  std::size_t image = 0;  // index into the document's pictures
  float x = 0, y = 0;     // lower-left corner, PDF space
  float scale = 1;        // both axes, one pixel = one point before scaling
};
struct Link {
  float x = 0, y = 0, width = 0, height = 0;
  std::string uri;
  float border[3] = {0, 0, 1};
  Rgb border_colour{0, 1, 1};
  char highlight = 'I';
};
// A shaped glyph of a text object, relative to the object's text position.
struct TextGlyph {
  std::uint32_t glyph = 0;
  float dx = 0, dy = 0;
};
// A cluster maps bytes of the text to glyphs, so that copied text gives the source characters.
struct TextCluster {
  int bytes = 0;
  int glyphs = 0;
};
// One text object: begin text, fill colour, font and size, position, shown text, end text.
struct Text {
  Rgb fill;
  std::string font;  // the embedded font's identifier
  float size = 0;
  float x = 0, y = 0;  // the first glyph's origin on the baseline, PDF space
  std::string text;
  std::vector<TextGlyph> glyphs;
  std::vector<TextCluster> clusters;
  bool backward = false;  // clusters run from the last glyph to the first (right-to-left)
};
}  // namespace op

using DrawOp = std::variant<op::SetFill, op::SetStroke, op::SetLineWidth, op::Rect, op::Line,
                            op::Image, op::Link, op::Text>;

struct PendingPdfPage {
  std::vector<DrawOp> ops;
  float cursor = k_new_page_cursor;
};

struct PdfOutlineEntry {
  std::string title;
  std::uint32_t page = 0;  // 1-based
};

// A picture the document embeds. Only its file's bytes are kept (at most 8 MiB each): pixels
// are unpacked again while the page is written, one picture at a time, so that forty large
// pictures never sit unpacked in memory together.
struct EmbeddedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bytes;
};

// A font the document embeds: the face's file and index, read by the PDF writer at save time.
struct EmbeddedFont {
  std::string id;
  std::string file;
  std::uint32_t index = 0;
};

// What the document holds besides its pages: title, fonts and pictures.
struct PdfDocument {
  std::string title;
  std::vector<EmbeddedFont> fonts;
  std::vector<EmbeddedImage> images;
};

// Whether a resolved picture may be read by this compilation (the caller's path check).
using ImageCheck = std::function<bool(const std::filesystem::path&)>;

struct PdfLayoutState {
  PdfDocument document;
  std::vector<PendingPdfPage> pages{PendingPdfPage{}};
  std::vector<PdfOutlineEntry> outline;
  std::string title;
  std::map<FaceId, std::string> font_map;
  std::uint32_t embedded_images = 0;
  std::optional<std::filesystem::path> image_base_dir;
  ImageCheck image_check;

  PendingPdfPage& page() { return pages.back(); }
  float& cursor() { return pages.back().cursor; }
  void append(DrawOp op) { pages.back().ops.push_back(std::move(op)); }
};

void start_new_page(PdfLayoutState& state);
// A new page when the current one is not fresh and `needed` would end below the bottom limit.
void ensure_page_room(PdfLayoutState& state, float needed);
// The page-break test alone, for the places that act on it themselves.
bool needs_new_page(float cursor, float needed);

}  // namespace zept::pdf::compiler
