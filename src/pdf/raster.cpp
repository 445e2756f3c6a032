/*
 * Turns a title and Markdown text into page pictures in three passes: the text becomes entries,
 * the entries are measured and placed on pages, and the pages are painted and encoded in turn.
 * `layouts` runs parallel to the entries, with nulls for spacers, so a placement's entry number
 * and line range find the shaped text again when its page is drawn. Placing has to be finished
 * before painting begins, since each footer names the total page count. The encoded pictures are
 * written to disk after the font lock is released.
 */
#include "pdf/raster.hpp"

#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "pdf/font_system.hpp"
#include "pdf/image_pdf.hpp"
#include "pdf/raster_layout.hpp"
#include "pdf/raster_page.hpp"

namespace zept::pdf {
namespace {

constexpr float k_line_height_factor = 1.45f;
constexpr float k_spacer_factor = 1.2f;
constexpr std::uint32_t k_text_colour = 0x111827;
constexpr std::uint32_t k_footer_colour = 0x6B7280;
constexpr double k_footer_x = 992;
constexpr double k_footer_y = 1661;
constexpr float k_footer_size = 14;
constexpr float k_footer_line_height = 20;
constexpr std::string_view k_truncation_note = "[Document truncated for PDF size limits]";

// The raster renderer's own font system, made on first use and kept for the process. Its lock is
// held from the layout to the end of the encoding, so renderings run one at a time; the vector
// compiler's font system has a lock of its own, and the two are never held together.
struct RasterFonts {
  std::mutex mutex;
  std::unique_ptr<FontSystem> fonts;
};

RasterFonts& raster_fonts() {
  static RasterFonts fonts;
  return fonts;
}

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Pango counts in 1/1024 of a pixel here: 23.2 pixels, the line height of 16-pixel text, become
// 23757 units, and from_units() reverses this.
int to_units(float pixels) {
  return static_cast<int>(std::lround(pixels * PANGO_SCALE));
}

float from_units(int units) {
  return static_cast<float>(units) / PANGO_SCALE;
}

LayoutPtr make_layout(FontSystem& fonts, std::string_view text, float size, float line_height,
                      bool bold) {
  LayoutPtr layout(pango_layout_new(fonts.context()));
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, "sans-serif");
  pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
  pango_font_description_set_weight(description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in device units, not points, so the font map's resolution does not scale
  // it: size 16 stays 16 pixels.
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);
  pango_layout_set_width(layout.get(), to_units(raster::k_text_width));
  pango_layout_set_height(layout.get(), -1);
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attributes = pango_attr_list_new();
  // The list takes over the attribute and the layout keeps its own reference to the list, so only
  // the local reference is dropped below.
  pango_attr_list_insert(attributes, pango_attr_line_height_new_absolute(to_units(line_height)));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

// The boxes are measured from the layout's top and come in the order draw_lines() counts in, so
// the planner's line numbers hold for both.
std::vector<raster::LineBox> line_boxes(PangoLayout* layout) {
  std::vector<raster::LineBox> out;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    out.push_back({from_units(logical.y), from_units(logical.y + logical.height)});
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return out;
}

void set_colour(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

// Draws lines [first, end) of the layout with the block's top at (x, top).
void draw_lines(cairo_t* cr, PangoLayout* layout, std::size_t first, std::size_t end, double x,
                double top) {
  // Lines before `first` are stepped over to keep the count. `top` belongs to the whole block even
  // on a continuation page: if the first line there lies 464 pixels down the block, the planner
  // gives 48 - 464 = -416, and that line lands at the top margin.
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  std::size_t index = 0;
  do {
    if (index >= end)
      break;
    if (index >= first) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      cairo_move_to(cr, x + from_units(logical.x),
                    top + from_units(pango_layout_iter_get_baseline(iter)));
      pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
    }
    ++index;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

// Everything but trailing white space.
std::string_view trim_end(std::string_view text) {
  std::size_t pos = 0;
  std::size_t end = 0;
  while (pos < text.size()) {
    const char32_t c = text::decode_utf8(text, pos);
    if (!text::is_white_space(c))
      end = pos;
  }
  return text.substr(0, end);
}

// The text after every leading repetition of `marker`, trimmed.
std::string strip_markers(std::string_view text, std::string_view marker) {
  while (text.starts_with(marker))
    text.remove_prefix(marker.size());
  return std::string(text::trim_unicode(text));
}

// Markers count only at the very start of a line, so an indented `# x` stays plain text, as does
// `#### x`, which fits none of the tests. A bare `# ` loses its space in trim_end() and becomes a
// plain `#`. Repeated markers go together: `# # Plan` yields `Plan`.
void classify(std::vector<RasterLine>& out, std::string_view line) {
  const auto spacer = [&](float base) { out.push_back({"", base, false}); };
  const std::string_view t = trim_end(line);
  if (t.empty()) {
    spacer(10);
  } else if (t.size() >= 2 && t.starts_with("# ")) {
    out.push_back({strip_markers(t, "# "), 24, true});
    spacer(8);
  } else if (t.size() >= 3 && t.starts_with("##") && t[2] == ' ') {
    out.push_back({strip_markers(t, "## "), 20, true});
    spacer(6);
  } else if (t.size() >= 4 && t.starts_with("### ")) {
    out.push_back({strip_markers(t, "### "), 18, true});
  } else if (t.starts_with("|")) {
    out.push_back({std::string(t), 14, false});
  } else if (t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* "))) {
    out.push_back({"\u2022 " + std::string(text::trim_unicode(t.substr(2))), 16, false});
  } else {
    out.push_back({std::string(t), 16, false});
  }
}

bool cancelled(const CancelToken* cancel) {
  return cancel != nullptr && cancel->is_cancelled();
}

}  // namespace

std::vector<RasterLine> raster_lines(std::string_view title, std::string_view markdown) {
  std::vector<RasterLine> out;
  if (!title.empty()) {
    out.push_back({std::string(title), 28, true});
    out.push_back({"", 10, false});
  }
  const std::string_view used = text::first_chars(markdown, raster::k_max_chars);
  std::size_t start = 0;
  // A final line break adds no blank entry: `a`, an empty line and `b` with a break after it give
  // three calls, not four.
  while (start < used.size()) {
    const auto end = used.find('\n', start);
    if (end == std::string_view::npos) {
      classify(out, used.substr(start));
      break;
    }
    classify(out, used.substr(start, end - start));
    start = end + 1;
  }
  if (used.size() < markdown.size())
    out.push_back({std::string(k_truncation_note), 16, true});
  return out;
}

Result<RasterPdf> render_raster_pdf(std::string_view title, std::string_view markdown,
                                    const std::filesystem::path& path, const CancelToken* cancel) {
  // The layout engine takes only well-formed text.
  const auto entries = raster_lines(text::repair_utf8(title), text::repair_utf8(markdown));

  std::vector<JpegPage> encoded;
  RasterPdf result;
  {
    auto& slot = raster_fonts();
    // Taken before the layouts are declared, so that they, which use the shared font system, are
    // destroyed while it is still held, on early returns too.
    std::unique_lock lock(slot.mutex);
    // A failed creation leaves the slot empty, so the next rendering tries again.
    if (!slot.fonts) {
      auto made = FontSystem::create();
      if (!made)
        return fail(made.error());
      slot.fonts = std::move(*made);
    }
    FontSystem& fonts = *slot.fonts;

    // Every block is laid out and placed first; the pages are then painted, footed and encoded
    // one at a time, so that only one page picture is held at once.
    std::vector<LayoutPtr> layouts(entries.size());
    std::size_t text_after = 0;  // one past the last entry with text
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].text.empty())
        text_after = i + 1;
    }
    raster::PagePlanner planner;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      const std::size_t pages_before = planner.pages().size();
      bool placed = true;
      if (entry.text.empty()) {
        placed = planner.add_spacer(k_spacer_factor * entry.font_size);
        // Spacers after the last text that have no page left to move to lose nothing.
        if (!placed && i >= text_after)
          break;
      } else {
        const float s = entry.font_size;
        layouts[i] = make_layout(fonts, entry.text, s, k_line_height_factor * s, entry.bold);
        const auto lines = line_boxes(layouts[i].get());
        // The floor keeps a block from taking no room when its lines measure next to nothing: half
        // a line, 11.6 pixels at size 16, or a full line when there are no boxes.
        float height = lines.empty() ? k_line_height_factor * s : 0.5f * k_line_height_factor * s;
        for (const auto& line : lines)
          height = std::max(height, line.bottom);
        placed = planner.add_text(i, lines, height);
      }
      // The pages planned so far are still drawn, including the first lines of a block that ran
      // out of pages midway.
      if (!placed) {
        result.cut_at_page_limit = true;
        break;
      }
      if (planner.pages().size() != pages_before && cancelled(cancel))
        return fail(AppError::cancelled());
    }

    const auto& pages = planner.pages();
    const auto total = static_cast<std::uint32_t>(pages.size());
    RasterPage page;
    encoded.reserve(total);
    for (std::uint32_t n = 1; n <= total; ++n) {
      if (cancelled(cancel))
        return fail(AppError::cancelled());
      // The one buffer serves all pages, so the previous picture has to be covered with opaque
      // white first.
      std::fill_n(page.pixels(), static_cast<std::size_t>(page.width()) * page.height(),
                  0xFFFFFFFFu);
      // Cairo draws straight into the page's own pixels, so the page must outlive the surface and
      // the stride must match its rows.
      std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(page.pixels()), CAIRO_FORMAT_ARGB32,
          static_cast<int>(page.width()), static_cast<int>(page.height()), page.stride()));
      std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
      set_colour(cr.get(), k_text_colour);
      for (const auto& placed : pages[n - 1]) {
        // Dropping the fraction puts each block on a whole pixel row: a y of 92.6 is drawn at 92.
        // The planner keeps its fractions, so the differences do not add up down the page.
        draw_lines(cr.get(), layouts[placed.entry].get(), placed.first_line, placed.end_line,
                   raster::k_left, std::trunc(placed.y));
      }
      const auto footer = make_layout(fonts, fmt::format("Page {} of {}", n, total), k_footer_size,
                                      k_footer_line_height, false);
      set_colour(cr.get(), k_footer_colour);
      // This point is the footer's top left corner, whereas draw_lines() moves to a baseline. It
      // lies 12 pixels below the text limit of 1649.
      cairo_move_to(cr.get(), k_footer_x, k_footer_y);
      pango_cairo_show_layout(cr.get(), footer.get());
      // The context is released and the surface flushed so that all drawing has reached the pixels
      // before the encoder reads them.
      cr.reset();
      cairo_surface_flush(surface.get());
      surface.reset();

      // Layouts that no later page draws are let go as the pages are done.
      if (n < total) {
        // Entries are placed in order, so the next page's first entry is the lowest still needed,
        // and a block running on to that page is kept. If it is entry 7, entries 0 to 6 are
        // released. An empty page, which spacers can leave, gives no such number, so nothing is
        // released then.
        const std::size_t keep_from = pages[n].empty() ? 0 : pages[n].front().entry;
        for (std::size_t i = 0; i < keep_from && i < layouts.size(); ++i)
          layouts[i].reset();
      }

      auto jpeg = encode_page_jpeg(page);
      if (!jpeg)
        return fail(jpeg.error());
      encoded.push_back(std::move(*jpeg));
    }
    result.pages = total;
  }

  auto written = write_image_pdf(encoded, path);
  if (!written)
    return fail(written.error());
  result.pages = *written;
  return result;
}

}  // namespace zept::pdf
