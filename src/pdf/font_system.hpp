#pragma once

// A font system for laying PDF text out: a pango font map of its own over a fontconfig
// configuration of its own, holding the installed fonts and the Noto Sans faces built into the
// program, with "sans-serif" resolving to "Noto Sans". Points are the unit throughout (72 dots
// per inch, no hinting), so that laid-out positions are PDF positions. A font system is used by
// one thread at a time; its owner serialises access.

#include <glib-object.h>
#include <pango/pango.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zept::pdf {

// The family names the layout asks for when it means the generic families.
inline constexpr const char* k_sans_family = "Noto Sans";
inline constexpr const char* k_monospace_family = "monospace";

// The file and face index of a font, as the font database knows it.
struct FontFile {
  std::string path;
  std::uint32_t index = 0;
};

class FontSystem {
 public:
  ~FontSystem();
  FontSystem(const FontSystem&) = delete;
  FontSystem& operator=(const FontSystem&) = delete;

  // Scans the installed fonts and adds the built-in faces.
  static Result<std::unique_ptr<FontSystem>> create();

  // The context that layouts of this font system are made from.
  PangoContext* context() const { return m_context; }

  // A stable number for the file of a laid-out font (registered on first sight) and its face
  // index; no value for a font that does not come from a file.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> face_of(PangoFont* font);
  // The file of a number handed out by `face_of`.
  std::optional<FontFile> file_of(std::uint32_t file) const;

 private:
  FontSystem() = default;

  PangoFontMap* m_font_map = nullptr;
  PangoContext* m_context = nullptr;
  std::map<std::string, std::uint32_t> m_file_ids;
  std::vector<std::string> m_files;
};

// Paths under which the built-in Noto Sans faces can be opened by this process (in-memory files,
// made once per process).
std::vector<std::string> embedded_font_paths();

}  // namespace zept::pdf
