#pragma once

// The drawing of one list of inline spans (a paragraph, a heading, a list item, a quote) as
// wrapped lines of text on the pending pages, with link annotations over the text of web and
// mail links.

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "pdf/compiler/fonts.hpp"
#include "pdf/compiler/layout_state.hpp"
#include "pdf/compiler/parser.hpp"
#include "pdf/font_system.hpp"

namespace zept::pdf::compiler {

// Joins the runs into one string and the byte range of each run's attributes.
RichText collect_span_text(const std::vector<fonts::AttributeRun>& runs);

// Whether a link target gets a clickable annotation.
bool is_annotated_link(std::string_view target);

// Draws the spans at the given size and weight, `inset` points right of the margin and wrapped
// to `width`. Result: the number of the page the first line went to (the current page when
// nothing was drawn).
Result<std::uint32_t> draw_text_runs(PdfLayoutState& state, pdf::FontSystem& fonts,
                                     const Spans& spans, float size, bool bold, float inset,
                                     float width);

}  // namespace zept::pdf::compiler
