/*
 * Draws one parsed block by appending drawing operations to a layout state shared by the blocks of
 * a document. layout_pdf_pages picks the BlockLayout overload for the block's kind; the overload
 * measures where it has to, draws at the cursor and moves the cursor below the result. Cursor,
 * pages, outline and picture count all live in that state, so blocks must arrive in document
 * order. Layout y grows downwards and becomes PDF y only when an operation is built. A failed draw
 * ends the block and returns its error.
 */
#include "pdf/compiler/page_layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"
#include "pdf/compiler/fonts.hpp"
#include "pdf/compiler/images.hpp"
#include "pdf/compiler/text_runs.hpp"

namespace zept::pdf::compiler {
namespace {

const Rgb k_quote_bar = rgb255(59, 130, 246);
const Rgb k_code_background = rgb255(248, 250, 252);
const Rgb k_table_header = rgb255(243, 244, 246);
const Rgb k_border = rgb255(209, 213, 219);
// How far each level of a nested list moves in.
constexpr float k_list_step = 18;

InlineSpan plain(std::string text) {
  return InlineSpan{std::move(text), std::nullopt, false, false};
}

// A filled or stroked rectangle whose top lies at layout y `top`.
op::Rect box(float x, float top, float width, float height, bool filled) {
  // A PDF rectangle is placed by its lower edge, so the bottom, top + height, is what gets
  // converted.
  return op::Rect{x, to_pdf_y(top + height), width, height, filled};
}

using Visit = Result<void>;

// The visitor has one overload for each block kind; std::visit will not compile if a new kind
// lacks one. It holds references only, so a short-lived instance still changes the caller's state.
struct BlockLayout {
  PdfLayoutState& state;
  pdf::FontSystem& fonts;

  // Asked afresh at each use, because the drawing and page helpers get the same state and may move
  // the cursor between two reads.
  float& cursor() { return state.cursor(); }

  Visit operator()(const block::Heading& heading) {
    cursor() += heading.level == 1 ? 8.0f : 10.0f;
    std::string joined;
    // The bookmark needs the heading as one string, without the styles and links of its spans.
    for (const auto& span : heading.spans)
      joined += span.text;
    const float size = heading.level == 1   ? 24.0f
                       : heading.level == 2 ? 18.0f
                       : heading.level == 3 ? 15.0f
                                            : 13.0f;
    // The bookmark names the page the heading's first line is drawn on, after any move to a
    // new page.
    const auto page = draw_text_runs(state, fonts, heading.spans, size, true, 0, k_content_width);
    if (!page)
      return fail(page.error());
    // A heading such as "# ****" parses to one empty bold span; it gets no bookmark, which would
    // have no label. Longer labels are cut to 80 characters, not bytes.
    if (!joined.empty()) {
      state.outline.push_back(PdfOutlineEntry{std::string(text::first_chars(joined, 80)), *page});
    }
    cursor() += 4;
    return {};
  }

  Visit operator()(const block::Paragraph& paragraph) {
    ZEPT_TRY(draw_text_runs(state, fonts, paragraph.spans, 16, false, 0, k_content_width));
    cursor() += 6;
    return {};
  }

  // Each item with its own mark, its number as written or a bullet, and moved in by its depth.
  Visit operator()(const block::List& list) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      // A list made without marks numbers its items from 1 when it is ordered.
      const auto mark = i < list.marks.size()
                            ? list.marks[i]
                            : block::ListMark{list.ordered ? std::to_string(i + 1) + "." : "", 0};
      // The mark is an ordinary span in front of the item's own, so it is laid out and wrapped
      // together with the text. An empty number means a bullet.
      Spans spans{plain(mark.number.empty() ? "\u2022 " : mark.number + " ")};
      spans.insert(spans.end(), list.items[i].begin(), list.items[i].end());
      const float indent = k_list_step * static_cast<float>(mark.depth);
      // Whatever the indent adds to the left is taken from the width, so the right edge stays at
      // 499.28: depth 2 gives an indent of 36, a start of 48 and a width of 451.28.
      ZEPT_TRY(draw_text_runs(state, fonts, spans, 16, false, 12 + indent, 487.28f - indent));
      cursor() += 2;
    }
    cursor() += 4;
    return {};
  }

  Visit operator()(const block::Quote& quote) {
    // The bar's height depends on how the text wraps, so the text is drawn first and the bar is
    // added from the cursor positions before and after it. The bar is at least 16 high.
    const float y0 = cursor();
    ZEPT_TRY(draw_text_runs(state, fonts, quote.spans, 16, false, 14, 485.28f));
    const float y1 = cursor();
    state.append(op::SetFill{k_quote_bar});
    const float height = std::max(y1 - y0, 16.0f);
    state.append(op::Rect{k_left_margin, to_pdf_y(y1), 3, height, true});
    cursor() += 8;
    return {};
  }

  Visit operator()(const block::CodeBlock& code) {
    RichText rich{code.text, {}};
    // The whole text is laid out before anything is drawn, since the background needs the height.
    // The width of 483.28 leaves 8 on either side within 499.28.
    TextBuffer buffer(fonts, 12.5f, 18.125f, Wrap::AnyGlyph, 483.28f, std::move(rich),
                      TextAttributes{pdf::k_monospace_family, 400});
    const auto& lines = buffer.lines();
    const float h = lines.empty() ? 24.5f : lines.back().baseline + lines.back().height + 12;
    // The height asked for is capped at one page, because a longer block cannot fit on any page;
    // the loop below splits it line by line instead.
    if (needs_new_page(cursor(), std::min(h, k_content_height)))
      start_new_page(state);
    // The background comes before the lines, as later PDF operations paint over earlier ones. It
    // is clipped at the bottom limit when the block runs on.
    state.append(op::SetFill{k_code_background});
    state.append(box(k_left_margin, cursor(), k_content_width,
                     std::min(h, k_bottom_limit - cursor()), true));
    cursor() += 6;
    for (const auto& line : lines) {
      if (cursor() + line.height > k_bottom_limit)
        start_new_page(state);
      // Baselines count from the top of the buffer, but each line is drawn at the cursor, so the
      // line's own top is subtracted.
      ZEPT_TRY(draw_laid_out_line(state, fonts, cursor(), 8, line.baseline - line.top, line.glyphs,
                                  line.text));
      cursor() += line.height;
    }
    cursor() += 10;
    return {};
  }

  // The laid-out text of one cell, kept from measuring to drawing. Holding the buffer by pointer
  // means it stays in place when the vector of cells grows and moves its elements.
  struct Cell {
    std::unique_ptr<TextBuffer> buffer;
    float height = 0;
  };

  // Where a line of a cell starts within its column: its alignment's share of the room left.
  static float aligned(const LaidOutLine& line, float column, block::Align align) {
    const float room = std::max(0.0f, column - 12 - line.width);
    return align == block::Align::Right ? room : align == block::Align::Center ? room / 2 : 0;
  }

  using Alignment = std::vector<block::Align>;

  // The separator line may have fewer cells than the header; columns beyond it are aligned left.
  static block::Align align_of(const Alignment& align, std::size_t cell) {
    return cell < align.size() ? align[cell] : block::Align::Left;
  }

  // Works in two passes: every cell is laid out first to find the tallest, m, and only then is the
  // row framed and drawn. A row is at least 18 high, even with empty cells.
  Visit table_row(const std::vector<std::string>& cells, bool header, float column,
                  const Alignment& align) {
    const float size = header ? 14.72f : 14.4f;
    std::vector<Cell> laid;
    float m = 18;
    for (const auto& text : cells) {
      // The cell's text goes in as one span and is not parsed for inline markup, so asterisks or
      // brackets in it are drawn as they stand.
      const auto runs = fonts::fallback_families(
          Spans{InlineSpan{text, std::nullopt, header, false}}, size, header);
      auto buffer = std::make_unique<TextBuffer>(
          fonts, size, 1.35f * size, Wrap::Word, column - 12, collect_span_text(runs),
          TextAttributes{pdf::k_sans_family, header ? 700 : 400});
      const auto& lines = buffer->lines();
      const float height =
          lines.empty() ? size + 12 : lines.back().baseline + lines.back().height + 12;
      m = std::max(m, height);
      laid.push_back(Cell{std::move(buffer), height});
    }
    if (needs_new_page(cursor(), m))
      start_new_page(state);
    if (m <= k_content_height) {
      // Read only after the possible page break, so that the frame and all cells start from the
      // same place on the same page.
      const float top = cursor();
      row_frame(header, column, cells.size(), top, m);
      for (std::size_t i = 0; i < laid.size(); ++i) {
        float y = top + 6;
        for (const auto& line : laid[i].buffer->lines()) {
          ZEPT_TRY(draw_laid_out_line(
              state, fonts, y,
              column * static_cast<float>(i) + 6 + aligned(line, column, align_of(align, i)),
              line.baseline - line.top, line.glyphs, line.text));
          y += line.height;
        }
      }
      // Set from the tallest cell, not from the last one drawn, so the next row starts below the
      // whole frame.
      cursor() = top + m;
      return {};
    }
    return tall_row(laid, header, column, align);
  }

  // The header's fill is appended before the borders, and callers draw the text after this, so
  // neither is covered by the fill.
  void row_frame(bool header, float column, std::size_t count, float top, float height) {
    if (header) {
      state.append(op::SetFill{k_table_header});
      state.append(box(k_left_margin, top, k_content_width, height, true));
    }
    state.append(op::SetStroke{k_border});
    state.append(op::SetLineWidth{0.6f});
    for (std::size_t i = 0; i < count; ++i) {
      state.append(box(k_left_margin + column * static_cast<float>(i), top, column, height, false));
    }
  }

  // A row taller than a page: its cells' lines continue on the following pages, each page
  // framing the part of the row it holds, so that no line runs off the page.
  Visit tall_row(const std::vector<Cell>& laid, bool header, float column, const Alignment& align) {
    // Where one line goes: the page, counted from 0 at the page the row starts on, and its layout
    // y there.
    struct Placed {
      std::size_t page;
      float y;
    };
    // Pages are started one after another, but each cell may run over several. All lines are
    // therefore given a page and a y first, and then drawn page by page across the cells.
    const float first_top = cursor();
    std::vector<std::vector<Placed>> placements(laid.size());
    std::size_t pages = 1;
    for (std::size_t i = 0; i < laid.size(); ++i) {
      std::size_t page = 0;
      float page_start = first_top + 6;
      float y = page_start;
      for (const auto& line : laid[i].buffer->lines()) {
        // The second condition keeps a line that is taller than a page where it is; moving it
        // would leave an empty page and still not make it fit.
        if (y + line.height > k_bottom_limit && y > page_start) {
          ++page;
          page_start = k_new_page_cursor + 6;
          y = page_start;
        }
        placements[i].push_back({page, y});
        y += line.height;
      }
      pages = std::max(pages, page + 1);
    }
    for (std::size_t page = 0; page < pages; ++page) {
      if (page > 0)
        start_new_page(state);
      const float top = page == 0 ? first_top : k_new_page_cursor;
      // Pages that the row continues past are framed down to the limit. The last one is framed to
      // its lowest line plus 6 of padding, and at least 18 high.
      float bottom = k_bottom_limit;
      if (page + 1 == pages) {
        bottom = top + 18;
        for (std::size_t i = 0; i < laid.size(); ++i) {
          const auto& lines = laid[i].buffer->lines();
          for (std::size_t k = 0; k < lines.size(); ++k) {
            if (placements[i][k].page == page) {
              bottom = std::max(bottom, placements[i][k].y + lines[k].height + 6);
            }
          }
        }
      }
      row_frame(header, column, laid.size(), top, bottom - top);
      for (std::size_t i = 0; i < laid.size(); ++i) {
        const auto& lines = laid[i].buffer->lines();
        for (std::size_t k = 0; k < lines.size(); ++k) {
          if (placements[i][k].page != page)
            continue;
          ZEPT_TRY(draw_laid_out_line(
              state, fonts, placements[i][k].y,
              column * static_cast<float>(i) + 6 + aligned(lines[k], column, align_of(align, i)),
              lines[k].baseline - lines[k].top, lines[k].glyphs, lines[k].text));
        }
      }
      // After the last page this leaves the cursor at the row's end, where the next row begins.
      cursor() = bottom;
    }
    return {};
  }

  Visit operator()(const block::Table& table) {
    const std::size_t c = table.header.size();
    if (c == 0)
      return {};
    const float column = k_content_width / static_cast<float>(c);
    // Gives a row exactly as many cells as the header: missing ones become empty, surplus ones are
    // dropped. The row is taken by value, so the parsed table stays unchanged.
    const auto fitted = [c](std::vector<std::string> row) {
      row.resize(c);
      return row;
    };
    ZEPT_TRY(table_row(table.header, true, column, table.align));
    // Rows past the limit of 500 are left out without an error.
    const std::size_t rows = std::min(table.rows.size(), k_max_table_rows);
    for (std::size_t r = 0; r < rows; ++r) {
      ZEPT_TRY(table_row(fitted(table.rows[r]), false, column, table.align));
    }
    cursor() += 10;
    return {};
  }

  Visit operator()(const block::Rule&) {
    ensure_page_room(state, 12);
    state.append(op::SetStroke{k_border});
    state.append(op::SetLineWidth{0.7f});
    // PDF y grows upwards, so subtracting 4 puts the line below the cursor, inside the 12 reserved
    // for it.
    const float y = to_pdf_y(cursor()) - 4;
    state.append(op::Line{k_left_margin, y, k_left_margin + k_content_width, y});
    cursor() += 12;
    return {};
  }

  Visit operator()(const block::Image& image) {
    const auto& src = image.src;
    // Pictures from the web or in data links are not loaded; their alternative text, or else their
    // source, stands in as a paragraph.
    if (src.starts_with("http://") || src.starts_with("https://") || src.starts_with("data:")) {
      const auto text = image.alt.empty() ? "[image: " + src + "]" : image.alt;
      ZEPT_TRY(draw_text_runs(state, fonts, Spans{plain(text)}, 16, false, 0, k_content_width));
      return {};
    }
    if (state.embedded_images >= k_max_images)
      return {};
    const auto path = resolve_image_path(state.image_base_dir, src);
    // The check runs on the resolved path and before the file is touched. A refused or unresolved
    // picture is skipped and the document goes on.
    if (!path || (state.image_check && !state.image_check(*path)))
      return {};
    std::error_code error;
    // The size is asked before reading, so an oversized file is never loaded into memory.
    const auto size = std::filesystem::file_size(*path, error);
    if (error || size > k_max_image_bytes)
      return {};
    auto bytes = read_image(*path);
    // Unlike the skips around it, a failed read is returned as an error and ends the layout.
    if (!bytes)
      return fail(bytes.error());
    const auto decoded = decode_image(*bytes, false);
    if (!decoded)
      return {};
    // Counted only once decoding has succeeded, so skipped pictures do not use up the limit.
    state.embedded_images += 1;
    const float width = static_cast<float>(decoded->width);
    const float height = static_cast<float>(decoded->height);
    // Never wider than the column nor taller than a page less its spacing, never enlarged.
    const float scale = std::min({k_content_width / std::max(width, 1.0f),
                                  (k_content_height - 8) / std::max(height, 1.0f), 1.0f});
    const float shown = height * scale;
    ensure_page_room(state, shown + 8);
    // The file's own bytes are embedded, not the decoded pixels; decoding served to learn the
    // dimensions. The operation below refers to the picture by its index, so it must be stored
    // first.
    state.document.images.push_back(
        EmbeddedImage{decoded->width, decoded->height, std::move(*bytes)});
    state.append(op::Image{state.document.images.size() - 1, k_left_margin,
                           to_pdf_y(cursor()) - shown, scale});
    cursor() += shown + 8;
    return {};
  }

  // A read error and a missing file are told apart by read_if_exists, but both become a validation
  // error naming the path; a missing file gets the system's text for ENOENT.
  static Result<std::string> read_image(const std::filesystem::path& path) {
    auto content = files::read_if_exists(path);
    if (!content) {
      return fail(AppError::validation("Failed to read image " + path.string() + ": " +
                                       content.error().text()));
    }
    if (!*content) {
      return fail(AppError::validation("Failed to read image " + path.string() + ": " +
                                       std::strerror(ENOENT)));
    }
    return std::move(**content);
  }

  // Only moves the cursor and starts no page, so a blank line cannot by itself add an empty page.
  Visit operator()(const block::Blank&) {
    cursor() += 7.2f;
    return {};
  }
};

}  // namespace

Result<void> layout_pdf_pages(PdfLayoutState& state, pdf::FontSystem& fonts,
                              const MarkdownBlock& block) {
  return std::visit(BlockLayout{state, fonts}, block);
}

}  // namespace zept::pdf::compiler
