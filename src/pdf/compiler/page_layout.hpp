#pragma once

// Places one Markdown block on the pending pages: its size, indent, spacing and decorations,
// the page breaks its kind calls for, and the cursor left below it.

#include "base/error.hpp"
#include "pdf/compiler/layout_state.hpp"
#include "pdf/compiler/parser.hpp"
#include "pdf/font_system.hpp"

namespace zept::pdf::compiler {

// Limits of one document's work.
inline constexpr std::size_t k_max_table_rows = 500;
inline constexpr std::uint32_t k_max_images = 40;
inline constexpr std::uintmax_t k_max_image_bytes = 8'388'608;

Result<void> layout_pdf_pages(PdfLayoutState& state, pdf::FontSystem& fonts,
                              const MarkdownBlock& block);

}  // namespace zept::pdf::compiler
