/*
 * Builds a Pango context on a private fontconfig setup made of the installed fonts, the embedded
 * ones and a rule for sans-serif. The embedded fonts are written to memory files once per process,
 * and each FontSystem adds them by path. While text is laid out, face_of turns Pango's fonts into
 * small file ids, and file_of turns such an id back into a path. Ids belong to the FontSystem that
 * gave them out.
 */
#include "pdf/font_system.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "pdf/embedded_fonts.hpp"

namespace zept::pdf {
namespace {

// Puts the "sans-serif" request in front of every other choice, so that body text is Noto Sans
// even where the installed configuration prefers another family.
constexpr const char* k_sans_rule = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family" qual="any"><string>sans-serif</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>Noto Sans</string></edit>
  </match>
</fontconfig>
)";

// An anonymous in-memory file holding `bytes`, reachable by path for as long as the process runs.
std::optional<std::string> memory_file(const char* name, std::string_view bytes) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  // The descriptor is left open, because the path leads to the file only through it.
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

std::vector<std::string> embedded_font_paths() {
  static std::once_flag once;
  static std::vector<std::string> paths;
  // Runs once even when several threads arrive together. A file that could not be made is missing
  // from the list, and later calls do not try again.
  std::call_once(once, [] {
    if (auto path = memory_file("noto-sans-regular", noto_sans_regular()))
      paths.push_back(*path);
    if (auto path = memory_file("noto-sans-bold", noto_sans_bold()))
      paths.push_back(*path);
  });
  return paths;
}

FontSystem::~FontSystem() {
  if (m_context != nullptr)
    g_object_unref(m_context);
  if (m_font_map != nullptr)
    g_object_unref(m_font_map);
}

Result<std::unique_ptr<FontSystem>> FontSystem::create() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr)
    return fail(AppError::validation("Unable to load a required PDF font"));
  const auto embedded = embedded_font_paths();
  bool added = !embedded.empty();
  for (const auto& path : embedded) {
    // The call stands before the && so that each file is tried even after one has failed; a single
    // failure still makes create fail.
    added = FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) && added;
  }
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(k_sans_rule), FcTrue);
  if (!added) {
    FcConfigDestroy(config);
    return fail(AppError::validation("Unable to load a required PDF font"));
  }

  std::unique_ptr<FontSystem> system(new FontSystem());
  // FreeType fonts are asked for because face_of reads the file path from a fontconfig-based font.
  system->m_font_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (system->m_font_map == nullptr) {
    FcConfigDestroy(config);
    return fail(AppError::validation("Unable to load a required PDF font"));
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(system->m_font_map), config);
  FcConfigDestroy(config);  // the font map holds its own reference

  system->m_context = pango_font_map_create_context(system->m_font_map);
  // At 72 dots per inch one point is one unit, the same measure the PDF page uses.
  pango_cairo_context_set_resolution(system->m_context, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinting and rounding fit glyphs to a pixel grid, which a PDF lacks. With them off, an advance
  // of 5.37 stays 5.37 instead of becoming 5.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(system->m_context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(system->m_context, FALSE);
  return system;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> FontSystem::face_of(PangoFont* font) {
  if (font == nullptr || !PANGO_IS_FC_FONT(font))
    return std::nullopt;
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
  FcChar8* file = nullptr;
  if (pattern == nullptr || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch ||
      file == nullptr) {
    return std::nullopt;
  }
  int index = 0;
  // A missing or negative index falls back to the first face in the file.
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch || index < 0)
    index = 0;
  const std::string path(reinterpret_cast<const char*>(file));
  // The next free id is the number of files seen so far, and a known path keeps its old one: paths
  // A, B, A give 0, 1, 0. m_files must grow with each insertion, or ids and positions drift apart.
  auto [it, inserted] = m_file_ids.try_emplace(path, static_cast<std::uint32_t>(m_files.size()));
  if (inserted)
    m_files.push_back(path);
  return std::pair{it->second, static_cast<std::uint32_t>(index)};
}

std::optional<FontFile> FontSystem::file_of(std::uint32_t file) const {
  if (file >= m_files.size())
    return std::nullopt;
  return FontFile{m_files[file], 0};
}

}  // namespace zept::pdf
