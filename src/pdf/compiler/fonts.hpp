#pragma once

// What the compiler does with fonts: the one process-wide font system, the choice of family and
// weight for each piece of inline text by writing system, the embedding of faces into the
// document, the drawing of one laid-out line as PDF text, the page footer, and where local
// pictures are found.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pdf/compiler/layout_state.hpp"
#include "pdf/compiler/parser.hpp"
#include "pdf/compiler/text_layout.hpp"
#include "pdf/font_system.hpp"

namespace zept::pdf::compiler {

// The font system of the compiler, made on first use and kept for the life of the process. A
// compilation holds the lock from start to end, so compilations run one at a time. It is never
// held together with the raster renderer's font system.
class PdfFontSystemLock {
 public:
  // Waits for the lock and makes the font system when it does not exist yet.
  static Result<PdfFontSystemLock> acquire();

  pdf::FontSystem& fonts() { return *m_fonts; }

 private:
  PdfFontSystemLock(std::unique_lock<std::mutex> lock, pdf::FontSystem* fonts)
      : m_lock(std::move(lock)), m_fonts(fonts) {}

  std::unique_lock<std::mutex> m_lock;
  pdf::FontSystem* m_fonts;
};

namespace fonts {

enum class ScriptClass {
  Default,
  Japanese,
  Korean,
  SimplifiedChinese,
  TraditionalChinese,
  Arabic,
  Thai,
  Devanagari,
};

// One piece of text with the attributes it is laid out with.
struct AttributeRun {
  std::string text;
  TextAttributes attributes;
  bool operator==(const AttributeRun&) const = default;
};

// The first family name of a class (the generic sans-serif family for Default).
const char* family_for(ScriptClass script);

// Cuts each span into runs of one writing system and gives each its family and weight.
std::vector<AttributeRun> fallback_families(const Spans& spans, float size, bool bold);

// The messages of a face that cannot be found or read, which differ between body and footer.
struct FontErrors {
  const char* missing;
  const char* unparsable;
};
inline constexpr FontErrors k_body_font_errors{"Unable to load a required PDF font",
                                               "Failed to parse a TrueType font for PDF embedding"};
inline constexpr FontErrors k_footer_font_errors{"Missing footer font",
                                                 "Failed to parse footer font"};

// The identifier of the document's embedded font for a face; each face is embedded once.
Result<std::string> load_pdf_font(PdfLayoutState& state, pdf::FontSystem& fonts, FaceId face,
                                  const FontErrors& errors);

}  // namespace fonts

// Appends the text objects of one laid-out line (its top at layout y `top`, its baseline
// `baseline_depth` below that) to the current page.
Result<void> draw_laid_out_line(PdfLayoutState& state, pdf::FontSystem& fonts, float top,
                                float inset, float baseline_depth,
                                const std::vector<LaidOutGlyph>& glyphs, std::string_view text);

// The footer text of a page.
std::string footer_text(std::string_view label, std::uint32_t page, std::uint32_t total);

// The operations of a page's footer (none when the footer lays out no glyph).
Result<std::vector<DrawOp>> draw_page_footer(PdfLayoutState& state, pdf::FontSystem& fonts,
                                             std::string_view label, std::uint32_t page,
                                             std::uint32_t total);

// The canonical path of the existing regular file a picture's source names, or nothing.
std::optional<std::filesystem::path> resolve_image_path(
    const std::optional<std::filesystem::path>& image_base_dir, std::string_view src);

}  // namespace zept::pdf::compiler
