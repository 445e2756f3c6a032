#pragma once

// One text buffer of the layout engine: a text shaped and wrapped to a width, read back as
// visual lines of positioned glyphs.

#include <pango/pango.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/compiler/layout_state.hpp"
#include "pdf/font_system.hpp"

namespace zept::pdf::compiler {

// Font attributes of a piece of text: a family name and a weight (400 or 700).
struct TextAttributes {
  std::string family;
  int weight = 400;
  bool operator==(const TextAttributes&) const = default;
};

// One string with the attributes of each of its byte ranges.
struct RichText {
  std::string text;
  struct Entry {
    TextAttributes attributes;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<Entry> entries;
};

enum class Wrap { Word, AnyGlyph };

class TextBuffer {
 public:
  TextBuffer(pdf::FontSystem& fonts, float size, float line_height, Wrap wrap, float width,
             RichText text, const TextAttributes& defaults);
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  const std::string& text() const { return m_text; }
  // The visual lines in order; none for an empty text.
  const std::vector<LaidOutLine>& lines() const { return m_lines; }
  // The horizontal extent (lowest and highest x from the line's start) of the part of the byte
  // range [start, end) that visual line `line` shows; no value when it shows none of it.
  std::optional<std::pair<float, float>> x_extent(std::size_t line, std::size_t start,
                                                  std::size_t end) const;

 private:
  void read_lines(pdf::FontSystem& fonts, float line_height);

  std::string m_text;
  PangoLayout* m_layout = nullptr;
  std::vector<LaidOutLine> m_lines;
};

}  // namespace zept::pdf::compiler
