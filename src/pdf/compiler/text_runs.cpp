#include "pdf/compiler/text_runs.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "pdf/compiler/markdown_to_pdf.hpp"

namespace zept::pdf::compiler {
namespace {

struct LinkRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string target;
};

}  // namespace

RichText collect_span_text(const std::vector<fonts::AttributeRun>& runs) {
  RichText out;
  for (const auto& run : runs) {
    const auto start = out.text.size();
    out.text += run.text;
    out.entries.push_back({run.attributes, start, out.text.size()});
  }
  return out;
}

bool is_annotated_link(std::string_view target) {
  return target.size() >= 7 && (target.starts_with("http://") || target.starts_with("https://") ||
                                target.starts_with("mailto:"));
}

namespace {

// The text engine lays a paragraph of some hundred thousand bytes out as one line and drops the
// rest, so a longer text is laid out in pieces of at most this many bytes, each cut after a
// space where there is one (or between spans, below). A piece starts a new line; the pieces follow
// each other without a gap.
constexpr std::size_t k_max_piece_bytes = 64 * 1024;
// The text engine also copies a piece's style ranges for every line it lays out, so a paragraph
// of many styled spans (tens of thousands of bold words) costs its lines times its spans; a
// piece holds at most this many spans, which keeps that cost to the piece.
constexpr std::size_t k_max_piece_spans = 512;

std::vector<Spans> split_into_pieces(const Spans& spans) {
  std::vector<Spans> pieces(1);
  std::size_t used = 0;
  for (const auto& span : spans) {
    if (pieces.back().size() >= k_max_piece_spans) {
      pieces.emplace_back();
      used = 0;
    }
    std::string_view rest = span.text;
    while (used + rest.size() > k_max_piece_bytes) {
      const auto room = k_max_piece_bytes - used;
      auto head = text::cut_at_char_boundary(rest, room);
      if (const auto space = head.rfind(' '); space != std::string_view::npos)
        head = head.substr(0, space + 1);
      if (head.empty() && used == 0)  // no boundary within the room: cut inside the word
        head = text::cut_at_char_boundary(rest, std::max<std::size_t>(room, 4));
      if (!head.empty()) {
        auto part = span;
        part.text = std::string(head);
        pieces.back().push_back(std::move(part));
        rest.remove_prefix(head.size());
      }
      pieces.emplace_back();
      used = 0;
    }
    if (!rest.empty() || span.text.empty()) {
      auto part = span;
      part.text = std::string(rest);
      pieces.back().push_back(std::move(part));
      used += rest.size();
    }
  }
  if (pieces.back().empty())
    pieces.pop_back();
  return pieces;
}

Result<std::uint32_t> draw_piece(PdfLayoutState& state, pdf::FontSystem& fonts, const Spans& spans,
                                 float size, bool bold, float inset, float width, bool continues) {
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
  const auto runs = fonts::fallback_families(spans, size, bold);
  TextBuffer buffer(fonts, size, 1.7f * size, Wrap::Word, width, collect_span_text(runs),
                    TextAttributes{pdf::k_sans_family, bold ? 700 : 400});
  const auto& lines = buffer.lines();
  if (lines.empty())
    return static_cast<std::uint32_t>(state.pages.size());

  // A text that does not fit below content already on the page starts on a new page.
  const float whole = lines.back().top + lines.back().height;
  if (!continues && needs_new_page(state.cursor(), whole))
    start_new_page(state);
  std::uint32_t first_page = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (needs_new_page(state.cursor(), line.height))
      start_new_page(state);
    if (i == 0)
      first_page = static_cast<std::uint32_t>(state.pages.size());
    const float y = state.cursor();
    ZEPT_TRY(draw_laid_out_line(state, fonts, y, inset, line.baseline - line.top, line.glyphs,
                                line.text));
    for (const auto& link : links) {
      const auto extent = buffer.x_extent(i, link.start, link.end);
      if (!extent)
        continue;
      op::Link annotation;
      annotation.x = k_left_margin + inset + extent->first;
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

}  // namespace

Result<std::uint32_t> draw_text_runs(PdfLayoutState& state, pdf::FontSystem& fonts,
                                     const Spans& spans, float size, bool bold, float inset,
                                     float width) {
  std::string joined;
  for (const auto& span : spans)
    joined += span.text;
  if (text::trim_unicode(joined).empty()) {
    state.cursor() += 0.4f * size;
    return static_cast<std::uint32_t>(state.pages.size());
  }
  if (joined.size() <= k_max_piece_bytes && spans.size() <= k_max_piece_spans)
    return draw_piece(state, fonts, spans, size, bold, inset, width, false);

  std::optional<std::uint32_t> first_page;
  for (const auto& piece : split_into_pieces(spans)) {
    const auto page =
        ZEPT_TRY(draw_piece(state, fonts, piece, size, bold, inset, width, first_page.has_value()));
    if (!first_page)
      first_page = page;
    // The page limit ends the document; pieces past it would only be dropped.
    if (state.pages.size() > k_max_pages)
      break;
  }
  return first_page.value_or(static_cast<std::uint32_t>(state.pages.size()));
}

}  // namespace zept::pdf::compiler
