/*
 * Sets styled spans on PDF pages as wrapped lines and lays clickable areas over the linked parts.
 * The span texts are joined once to note each link's byte range, the same text is laid out in a
 * buffer, and the lines are then drawn from top to bottom. Links meet lines only through byte
 * offsets, so both texts must agree byte for byte. The cursor and the page list in the layout
 * state carry the position from one call to the next.
 */
#include "tools/pdf_compiler/text_runs.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zept::tools::pdf_compiler {
namespace {

struct LinkRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string target;
};

}  // namespace

// The start is taken before the append and the end after it, so the ranges are half-open and
// adjoin: runs "ab" and "cde" give 0..2 and 2..5.
RichText collect_span_text(const std::vector<fonts::AttributeRun>& runs) {
  RichText out;
  for (const auto& run : runs) {
    const auto start = out.text.size();
    out.text += run.text;
    out.entries.push_back({run.attributes, start, out.text.size()});
  }
  return out;
}

// The prefixes are matched case-sensitively. Relative paths and "#anchor" targets fail the test,
// so their text is drawn without a link annotation.
bool is_annotated_link(std::string_view target) {
  return target.size() >= 7 && (target.starts_with("http://") || target.starts_with("https://") ||
                                target.starts_with("mailto:"));
}

Result<std::uint32_t> draw_text_runs(PdfLayoutState& state, pdf::FontSystem& fonts,
                                     const Spans& spans, float size, bool bold, float inset,
                                     float width) {
  std::string joined;
  // The runs of the layout never cross spans and cover each span's text in order, so a span's
  // bytes in the joined text are the same as in the laid-out text.
  std::vector<LinkRange> links;
  for (const auto& span : spans) {
    const auto start = joined.size();
    joined += span.text;
    if (span.link && !span.text.empty() && is_annotated_link(*span.link)) {
      links.push_back({start, joined.size(), *span.link});
    }
  }
  // Blank text draws nothing but leaves a small gap: at size 10 the cursor moves by 4.
  if (text::trim_unicode(joined).empty()) {
    state.cursor() += 0.4f * size;
    return static_cast<std::uint32_t>(state.pages.size());
  }

  const auto runs = fonts::fallback_families(spans, size, bold);
  TextBuffer buffer(fonts, size, 1.7f * size, Wrap::Word, width, collect_span_text(runs),
                    TextAttributes{pdf::k_sans_family, bold ? 700 : 400});
  const auto& lines = buffer.lines();
  if (lines.empty())
    return static_cast<std::uint32_t>(state.pages.size());

  // A text that does not fit below content already on the page starts on a new page.
  const float whole = lines.back().top + lines.back().height;
  if (needs_new_page(state.cursor(), whole))
    start_new_page(state);
  std::uint32_t first_page = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (needs_new_page(state.cursor(), line.height))
      start_new_page(state);
    // Read after the possible page break above, so the number, counted from 1, names the page that
    // really holds the first line.
    if (i == 0)
      first_page = static_cast<std::uint32_t>(state.pages.size());
    const float y = state.cursor();
    ZEPT_TRY_VOID(draw_laid_out_line(state, fonts, y, inset, line.baseline - line.top, line.glyphs,
                                     line.text));
    // A link that wraps gets one annotation on each line it touches; lines outside its range have
    // no extent.
    for (const auto& link : links) {
      const auto extent = buffer.x_extent(i, link.start, link.end);
      if (!extent)
        continue;
      op::Link annotation;
      annotation.x = k_left_margin + inset + extent->first;
      // Very narrow links are widened to stay clickable: an extent from 100 to 105 gives a width
      // of 12, not 5.
      annotation.width = std::max(extent->second - extent->first, 12.0f);
      annotation.height = line.height;
      annotation.y = to_pdf_y(y + line.height);
      annotation.uri = link.target;
      state.append(std::move(annotation));
    }
    state.cursor() = y + line.height;
  }
  return first_page;
}

}  // namespace zept::tools::pdf_compiler
