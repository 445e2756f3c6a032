/*
 * The constructor gives Pango the text, its base font and the attributes of its byte ranges, and
 * read_lines then copies the wrapped result into m_lines as glyphs measured in points. The Pango
 * layout is kept afterwards so that x_extent can turn a byte range back into horizontal positions.
 * Line i of m_lines is line i of the layout, so the layout must not change once it has been read.
 * All text positions are byte offsets into m_text. An empty text has no layout and no lines.
 */
#include "pdf/compiler/text_layout.hpp"

#include <algorithm>

namespace zept::pdf::compiler {
namespace {

// Pango counts in 1024ths, held as integers; dividing by this gives points.
constexpr float k_units = PANGO_SCALE;

int to_units(float points) {
  return static_cast<int>(points * k_units + 0.5f);
}

// True for glyph ids that are no real index in a font: the empty glyph, and the flagged ids Pango
// uses for characters that no font covers. Drawing such an id would pick a wrong glyph or none.
bool shows_nothing(PangoGlyph glyph) {
  return glyph == PANGO_GLYPH_EMPTY || (glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0;
}

}  // namespace

TextBuffer::TextBuffer(pdf::FontSystem& fonts, float size, float line_height, Wrap wrap,
                       float width, RichText rich, const TextAttributes& defaults)
    : m_text(std::move(rich.text)) {
  // m_layout stays null here, which x_extent and the destructor both check.
  if (m_text.empty())
    return;
  m_layout = pango_layout_new(fonts.context());
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, defaults.family.c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(defaults.weight));
  pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
  // An absolute size does not depend on the context's resolution: size 11 is 11264 units.
  pango_font_description_set_absolute_size(description, size * k_units);
  pango_layout_set_font_description(m_layout, description);
  pango_font_description_free(description);
  pango_layout_set_width(m_layout, to_units(width));
  pango_layout_set_height(m_layout, -1);
  // Word wrapping breaks inside a word only when the word alone is wider than the line, so a
  // long address never runs off the page.
  pango_layout_set_wrap(m_layout, wrap == Wrap::Word ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_CHAR);

  PangoAttrList* attributes = pango_attr_list_new();
  // A new attribute covers the whole text until its indices are set, so this one line height
  // applies to every line, whichever fallback fonts it uses. The list takes ownership of each
  // attribute inserted.
  pango_attr_list_insert(attributes, pango_attr_line_height_new_absolute(to_units(line_height)));
  // Code breaks where it must without a hyphen: one added would read as part of the code.
  const auto no_hyphens = [attributes](std::size_t start, std::size_t end) {
    PangoAttribute* hyphens = pango_attr_insert_hyphens_new(FALSE);
    hyphens->start_index = static_cast<guint>(start);
    hyphens->end_index = static_cast<guint>(end);
    pango_attr_list_insert(attributes, hyphens);
  };
  if (defaults.family == pdf::k_monospace_family)
    no_hyphens(0, m_text.size());
  for (const auto& entry : rich.entries) {
    // A run without text yields an empty range, which has nothing to style.
    if (entry.start >= entry.end)
      continue;
    if (entry.attributes.family == pdf::k_monospace_family)
      no_hyphens(entry.start, entry.end);
    // Range attributes override the base description, so bytes outside all entries keep the
    // default family and weight.
    PangoAttribute* family = pango_attr_family_new(entry.attributes.family.c_str());
    family->start_index = static_cast<guint>(entry.start);
    family->end_index = static_cast<guint>(entry.end);
    pango_attr_list_insert(attributes, family);
    PangoAttribute* weight =
        pango_attr_weight_new(static_cast<PangoWeight>(entry.attributes.weight));
    weight->start_index = static_cast<guint>(entry.start);
    weight->end_index = static_cast<guint>(entry.end);
    pango_attr_list_insert(attributes, weight);
  }
  pango_layout_set_attributes(m_layout, attributes);
  // The layout holds its own reference to the list.
  pango_attr_list_unref(attributes);
  pango_layout_set_text(m_layout, m_text.data(), static_cast<int>(m_text.size()));
  read_lines(fonts, line_height);
}

TextBuffer::~TextBuffer() {
  if (m_layout != nullptr)
    g_object_unref(m_layout);
}

// Walks the lines, the runs of each line and the glyphs of each run, all from left to right as
// shown. Asking for the iterator is what makes Pango shape and wrap the text.
void TextBuffer::read_lines(pdf::FontSystem& fonts, float line_height) {
  PangoLayoutIter* iter = pango_layout_get_iter(m_layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    LaidOutLine out;
    out.text = m_text;
    // Top and baseline are both measured from the top of the whole layout; their difference is the
    // baseline's place within the line.
    out.top = static_cast<float>(logical.y) / k_units;
    out.height = line_height;
    out.baseline = static_cast<float>(pango_layout_iter_get_baseline(iter)) / k_units;
    out.width = static_cast<float>(logical.width) / k_units;

    // The pen position is summed in whole Pango units and converted for each glyph, so rounding
    // does not build up. After advances of 5632 and 6144 the third glyph stands at 11776 units,
    // 11.5 points.
    int x = logical.x;
    for (GSList* node = line->runs; node != nullptr; node = node->next) {
      auto* run = static_cast<PangoGlyphItem*>(node->data);
      PangoGlyphString* glyphs = run->glyphs;
      const PangoItem* item = run->item;
      // No value for a font without a known file; the run's glyphs are then left out but still
      // take up their width.
      const auto face = fonts.face_of(item->analysis.font);
      float font_size = 0;
      if (item->analysis.font != nullptr) {
        PangoFontDescription* description =
            pango_font_describe_with_absolute_size(item->analysis.font);
        font_size = static_cast<float>(pango_font_description_get_size(description)) / k_units;
        pango_font_description_free(description);
      }
      // A glyph shows the bytes from its cluster's start to the next cluster's start.
      std::vector<int> starts(glyphs->log_clusters, glyphs->log_clusters + glyphs->num_glyphs);
      // Right-to-left runs list their clusters in falling order, and the search below needs them
      // rising.
      std::sort(starts.begin(), starts.end());
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& info = glyphs->glyphs[i];
        if (face && !shows_nothing(info.glyph)) {
          const int cluster = glyphs->log_clusters[i];
          // The first start greater than this one ends the cluster, so glyphs that share a cluster
          // get the same bytes. With starts 0, 0, 3 in an item of 5 bytes, the first two glyphs
          // show bytes 0 to 3 and the last 3 to 5. The item's offset then makes these positions in
          // the whole text.
          const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
          const int end = next == starts.end() ? item->length : *next;
          out.glyphs.push_back(
              LaidOutGlyph{FaceId{face->first, face->second}, info.glyph, font_size,
                           static_cast<float>(x + info.geometry.x_offset) / k_units,
                           static_cast<float>(info.geometry.y_offset) / k_units,
                           static_cast<std::size_t>(item->offset + cluster),
                           static_cast<std::size_t>(item->offset + end)});
        }
        // Outside the condition on purpose of position: a skipped glyph must still push the
        // following ones along.
        x += info.geometry.width;
      }
    }
    m_lines.push_back(std::move(out));
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

std::optional<std::pair<float, float>> TextBuffer::x_extent(std::size_t index, std::size_t start,
                                                            std::size_t end) const {
  if (m_layout == nullptr || index >= m_lines.size())
    return std::nullopt;
  PangoLayoutLine* line = pango_layout_get_line_readonly(m_layout, static_cast<int>(index));
  if (line == nullptr)
    return std::nullopt;
  // The range is clipped to the line first, because Pango stretches a range that passes the line's
  // end out to the edge of the layout. For a line of bytes 40 to 80, the range 70 to 95 becomes 70
  // to 80.
  const auto line_start = static_cast<std::size_t>(line->start_index);
  const auto line_end = line_start + static_cast<std::size_t>(line->length);
  const auto from = std::max(start, line_start);
  const auto to = std::min(end, line_end);
  if (from >= to)
    return std::nullopt;
  int* ranges = nullptr;
  int count = 0;
  pango_layout_line_get_x_ranges(line, static_cast<int>(from), static_cast<int>(to), &ranges,
                                 &count);
  std::optional<std::pair<float, float>> extent;
  // In text of mixed direction, one byte range can show as several separate stretches. They are
  // merged into one span, gaps included: 0 to 2 and 5 to 7 points give 0 to 7.
  for (int i = 0; i < count; ++i) {
    const float lo = static_cast<float>(ranges[2 * i]) / k_units;
    const float hi = static_cast<float>(ranges[2 * i + 1]) / k_units;
    if (!extent) {
      extent = std::pair{lo, hi};
    } else {
      extent->first = std::min(extent->first, lo);
      extent->second = std::max(extent->second, hi);
    }
  }
  // Pango allocated the array, so it is released with GLib's function.
  g_free(ranges);
  return extent;
}

}  // namespace zept::pdf::compiler
