/*
 * Turns styled text into font runs for layout, and laid-out glyphs into PDF text operations.
 * fallback_families picks family and weight before layout; afterwards draw_laid_out_line and
 * draw_page_footer pass a line's glyphs to glyph_text_objects, which gets each text object's font
 * from load_pdf_font and ties glyphs to source bytes with build_clusters. font_map and
 * document.fonts in PdfLayoutState grow together, so a face keeps one identifier per document. The
 * font system comes from PdfFontSystemLock, which must outlive its use.
 */
#include "pdf/compiler/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <system_error>

#include "base/text.hpp"

namespace zept::pdf::compiler {
namespace {

// The mutex guards the pointer, which stays null until an acquire has succeeded.
struct PdfFontSystem {
  std::mutex mutex;
  std::unique_ptr<pdf::FontSystem> fonts;
};

PdfFontSystem& pdf_font_system() {
  static PdfFontSystem system;
  return system;
}

const Rgb k_text_colour = rgb255(17, 24, 39);
const Rgb k_footer_colour = rgb255(107, 114, 128);

bool in(char32_t c, char32_t lo, char32_t hi) {
  return c >= lo && c <= hi;
}

bool is_kana(char32_t c) {
  return in(c, 0x3040, 0x30FF);
}
bool is_hangul(char32_t c) {
  return in(c, 0xAC00, 0xD7AF) || in(c, 0x1100, 0x11FF);
}

bool is_neutral(char32_t c) {
  return text::is_white_space(c) || in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) ||
         in(c, 0x21, 0x2F) || in(c, 0x3A, 0x40) || in(c, 0x5B, 0x60) || in(c, 0x7B, 0x7E);
}

// No value means the character has no script of its own and stays in the current run. Chinese
// characters are shared between languages, so they, CJK punctuation and full-width forms take the
// class passed as `han`. ASCII letters and digits are not neutral: they give Default.
std::optional<fonts::ScriptClass> class_of(char32_t c, fonts::ScriptClass han) {
  using fonts::ScriptClass;
  if (is_neutral(c))
    return std::nullopt;
  if (is_kana(c))
    return ScriptClass::Japanese;
  if (is_hangul(c))
    return ScriptClass::Korean;
  if (in(c, 0x4E00, 0x9FFF) || in(c, 0x3400, 0x4DBF) || in(c, 0x3000, 0x303F) ||
      in(c, 0xFF00, 0xFFEF)) {
    return han;
  }
  if (in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F))
    return ScriptClass::Arabic;
  if (in(c, 0x0E00, 0x0E7F))
    return ScriptClass::Thai;
  if (in(c, 0x0900, 0x097F))
    return ScriptClass::Devanagari;
  return ScriptClass::Default;
}

// Expects `at` to be no larger than the text's size. UTF-8 continuation bytes have the form
// 10xxxxxx, so in the two-byte "é" offsets 0 and 2 pass and 1 does not.
bool on_char_boundary(std::string_view text, std::size_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The clusters of a group: which bytes of its text each run of glyphs shows. Glyph starts that
// rise give forward clusters, falling ones (right-to-left) backward clusters; anything else is
// one cluster for the whole group.
void build_clusters(op::Text& out, const std::vector<const LaidOutGlyph*>& group, std::size_t start,
                    std::size_t end) {
  // Glyph starts 0, 0, 3 with a text end of 5 give a cluster of 3 bytes for 2 glyphs, then one of
  // 2 bytes for 1. Equal starts count as both rising and falling, so a single glyph is forward.
  const auto n = group.size();
  bool rising = true, falling = true;
  for (std::size_t i = 1; i < n; ++i) {
    rising = rising && group[i]->start >= group[i - 1]->start;
    falling = falling && group[i]->start <= group[i - 1]->start;
  }
  if (!rising && falling)
    out.backward = true;
  if (!rising && !falling) {
    out.clusters.push_back({static_cast<int>(end - start), static_cast<int>(n)});
    return;
  }
  // Walk the glyphs in the order of their text.
  std::vector<const LaidOutGlyph*> logical(group);
  if (out.backward)
    std::reverse(logical.begin(), logical.end());
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && logical[j]->start == logical[i]->start)
      ++j;
    // A cluster reaches to the next different start, not to its glyph's own end, so the byte
    // counts add up to the whole range.
    const std::size_t cluster_end = j < n ? logical[j]->start : end;
    const std::size_t cluster_start = i == 0 ? start : logical[i]->start;
    out.clusters.push_back(
        {static_cast<int>(cluster_end - cluster_start), static_cast<int>(j - i)});
    i = j;
  }
}

// Text objects for the glyphs of one line, one per group of one face and size.
Result<std::vector<DrawOp>> glyph_text_objects(PdfLayoutState& state, pdf::FontSystem& fonts,
                                               const std::vector<LaidOutGlyph>& glyphs,
                                               std::string_view text, float x0, float y,
                                               const Rgb& colour, const fonts::FontErrors& errors) {
  std::vector<DrawOp> ops;
  std::size_t i = 0;
  while (i < glyphs.size()) {
    std::size_t j = i + 1;
    while (j < glyphs.size() && glyphs[j].face == glyphs[i].face &&
           glyphs[j].size == glyphs[i].size) {
      ++j;
    }
    std::vector<const LaidOutGlyph*> group;
    // In right-to-left text the first glyph can show the last bytes, so the range runs from the
    // least start to the greatest end.
    std::size_t start = glyphs[i].start, end = glyphs[i].end;
    for (std::size_t k = i; k < j; ++k) {
      group.push_back(&glyphs[k]);
      start = std::min(start, glyphs[k].start);
      end = std::max(end, glyphs[k].end);
    }
    const auto& first = glyphs[i];
    // Advancing before the checks lets `continue` reach the next group; `first` still refers to
    // this one.
    i = j;
    // The size check comes before on_char_boundary, which would otherwise index past the text. A
    // group left out here embeds no font either.
    if (start >= end || end > text.size() || !on_char_boundary(text, start) ||
        !on_char_boundary(text, end)) {
      continue;
    }
    auto font = fonts::load_pdf_font(state, fonts, first.face, errors);
    if (!font)
      return fail(font.error());
    op::Text out;
    out.fill = colour;
    out.font = *font;
    out.size = first.size;
    out.x = x0 + first.x;
    out.y = y;
    out.text = std::string(text.substr(start, end - start));
    for (const auto* glyph : group) {
      out.glyphs.push_back({glyph->glyph, glyph->x - first.x, glyph->y_offset});
    }
    build_clusters(out, group, start, end);
    ops.push_back(std::move(out));
  }
  return ops;
}

}  // namespace

Result<PdfFontSystemLock> PdfFontSystemLock::acquire() {
  auto& system = pdf_font_system();
  // Taken before the pointer is looked at, so two first callers cannot both create a font system.
  // If creation fails, the pointer stays null and the next caller tries again.
  std::unique_lock lock(system.mutex);
  if (!system.fonts) {
    auto made = pdf::FontSystem::create();
    if (!made)
      return fail(made.error());
    system.fonts = std::move(*made);
  }
  return PdfFontSystemLock(std::move(lock), system.fonts.get());
}

namespace fonts {

const char* family_for(ScriptClass script) {
  switch (script) {
    case ScriptClass::Japanese:
      return "Hiragino Sans";
    case ScriptClass::Korean:
      return "Apple SD Gothic Neo";
    case ScriptClass::SimplifiedChinese:
      return "PingFang SC";
    case ScriptClass::TraditionalChinese:
      return "PingFang TC";
    case ScriptClass::Arabic:
      return "Geeza Pro";
    case ScriptClass::Thai:
      return "Thonburi";
    case ScriptClass::Devanagari:
      return "Kohinoor Devanagari";
    case ScriptClass::Default:
      break;
  }
  return pdf::k_sans_family;
}

// Works in two passes. The first looks for kana or hangul in all spans, because that decides the
// font of Chinese characters everywhere: kana in a later span makes them Japanese in the first,
// kana wins over hangul, and with neither they are Simplified Chinese. The second cuts the runs:
// "A 漢字!" becomes "A " in the default family and "漢字!" in PingFang SC.
std::vector<AttributeRun> fallback_families(const Spans& spans, float, bool bold) {
  ScriptClass han = ScriptClass::SimplifiedChinese;
  bool kana = false, hangul = false;
  for (const auto& span : spans) {
    for (std::size_t pos = 0; pos < span.text.size();) {
      const char32_t c = text::decode_utf8(span.text, pos);
      kana = kana || is_kana(c);
      hangul = hangul || is_hangul(c);
    }
  }
  if (kana) {
    han = ScriptClass::Japanese;
  } else if (hangul) {
    han = ScriptClass::Korean;
  }

  std::vector<AttributeRun> runs;
  for (const auto& span : spans) {
    const int weight = bold || span.bold ? 700 : 400;
    std::size_t run_start = 0;
    ScriptClass current = ScriptClass::Default;
    // Reads `current` at the time of the call, so a change of script must close the old run before
    // updating it. A span that begins with Arabic closes an empty run, which adds nothing.
    const auto close_run = [&](std::size_t end) {
      if (end <= run_start)
        return;
      runs.push_back(AttributeRun{
          span.text.substr(run_start, end - run_start),
          TextAttributes{span.code ? pdf::k_monospace_family : family_for(current), weight}});
    };
    for (std::size_t pos = 0; pos < span.text.size();) {
      const std::size_t at = pos;
      const auto script = class_of(text::decode_utf8(span.text, pos), han);
      if (script && *script != current) {
        close_run(at);
        run_start = at;
        current = *script;
      }
    }
    close_run(span.text.size());
  }
  // Without any text there is still one empty run, so the result carries a family and weight.
  if (runs.empty()) {
    runs.push_back(AttributeRun{"", TextAttributes{pdf::k_sans_family, bold ? 700 : 400}});
  }
  return runs;
}

// The document and the map change only once the face has opened, so a failure leaves both as they
// were. A known face returns at once, without using `errors`.
Result<std::string> load_pdf_font(PdfLayoutState& state, pdf::FontSystem& fonts, FaceId face,
                                  const FontErrors& errors) {
  if (auto known = state.font_map.find(face); known != state.font_map.end())
    return known->second;
  const auto file = fonts.file_of(face.file);
  if (!file)
    return fail(AppError::validation(errors.missing));
  // The PDF writer reads the face with FreeType when it saves; a face it cannot open fails now.
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0)
    return fail(AppError::validation(errors.unparsable));
  FT_Face ft_face = nullptr;
  const bool parsed = FT_New_Face(library, file->path.c_str(), face.index, &ft_face) == 0;
  if (ft_face != nullptr)
    FT_Done_Face(ft_face);
  FT_Done_FreeType(library);
  if (!parsed)
    return fail(AppError::validation(errors.unparsable));
  // Numbering by count gives F1, then F2, and stays unique as long as entries are not removed from
  // the list.
  std::string id = "F" + std::to_string(state.document.fonts.size() + 1);
  state.document.fonts.push_back(EmbeddedFont{id, file->path, face.index});
  state.font_map.emplace(face, id);
  return id;
}

}  // namespace fonts

Result<void> draw_laid_out_line(PdfLayoutState& state, pdf::FontSystem& fonts, float top,
                                float inset, float baseline_depth,
                                const std::vector<LaidOutGlyph>& glyphs, std::string_view text) {
  const float x0 = k_left_margin + inset;
  const float y = to_pdf_y(top + baseline_depth);
  auto ops = glyph_text_objects(state, fonts, glyphs, text, x0, y, k_text_colour,
                                fonts::k_body_font_errors);
  if (!ops)
    return fail(ops.error());
  // Reached only when every group has succeeded, so a failed line leaves no partial text on the
  // page.
  for (auto& op : *ops)
    state.append(std::move(op));
  return {};
}

std::string footer_text(std::string_view label, std::uint32_t page, std::uint32_t total) {
  const auto numbers = "Page " + std::to_string(page) + " of " + std::to_string(total);
  if (label.empty())
    return numbers;
  return std::string(text::first_chars(label, 48)) + "  \u00B7  " + numbers;
}

Result<std::vector<DrawOp>> draw_page_footer(PdfLayoutState& state, pdf::FontSystem& fonts,
                                             std::string_view label, std::uint32_t page,
                                             std::uint32_t total) {
  RichText rich{footer_text(label, page, total), {}};
  TextBuffer buffer(fonts, 9.0f, 11.7f, Wrap::Word, k_content_width, std::move(rich),
                    TextAttributes{pdf::k_sans_family, 400});
  if (buffer.lines().empty() || buffer.lines().front().glyphs.empty())
    return std::vector<DrawOp>{};
  // Only the first visual line is drawn; a footer that wraps loses the rest.
  const auto& line = buffer.lines().front();
  // The glyphs are drawn in the faces they were laid out in, so that a title in another script
  // than its first character still shows; the first face is checked first, with the footer's
  // own messages.
  auto first =
      fonts::load_pdf_font(state, fonts, line.glyphs.front().face, fonts::k_footer_font_errors);
  if (!first)
    return fail(first.error());
  // The 26 is already in PDF space, measured up from the bottom edge; the body's limit of 793.89
  // lies at 48 there, above the footer.
  return glyph_text_objects(state, fonts, line.glyphs, line.text, k_left_margin, 26.0f,
                            k_footer_colour, fonts::k_footer_font_errors);
}

std::optional<std::filesystem::path> resolve_image_path(
    const std::optional<std::filesystem::path>& image_base_dir, std::string_view src) {
  // Two dots in a row are refused even inside a name such as a..b.png. A NUL would end the path
  // early in system calls.
  if (src.find("..") != std::string_view::npos || src.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path path(src);
  if (path.is_relative()) {
    if (!image_base_dir)
      return std::nullopt;
    path = *image_base_dir / path;
  }
  std::error_code error;
  // Fails for a missing file and resolves symbolic links, so the result names the real file.
  auto canonical = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(canonical, error) || error)
    return std::nullopt;
  return canonical;
}

}  // namespace zept::pdf::compiler
