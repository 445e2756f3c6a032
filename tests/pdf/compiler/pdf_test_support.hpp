#pragma once

// Shared pieces of the PDF compiler's tests: a layout state on the real font system, reading
// the recorded operations, and pictures made in memory.

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdf/compiler/fonts.hpp"
#include "pdf/compiler/layout_state.hpp"

namespace zept::pdf::compiler::test_support {

// A test that lays out by hand holds the font system's lock for its whole run, as a compilation
// does.
class LayoutTest : public ::testing::Test {
 protected:
  pdf::FontSystem& fonts() { return m_lock.fonts(); }

 private:
  PdfFontSystemLock m_lock = PdfFontSystemLock::acquire().value();
};

template <class Op>
std::vector<Op> ops_of(const PendingPdfPage& page) {
  std::vector<Op> out;
  for (const auto& op : page.ops) {
    if (const auto* found = std::get_if<Op>(&op))
      out.push_back(*found);
  }
  return out;
}

template <class Op>
std::vector<Op> ops_of(const PdfLayoutState& state) {
  std::vector<Op> out;
  for (const auto& page : state.pages) {
    auto more = ops_of<Op>(page);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

inline std::string text_of(const PendingPdfPage& page) {
  std::string out;
  for (const auto& text : ops_of<op::Text>(page))
    out += text.text;
  return out;
}

// A grey PNG of the given size.
inline std::string png_bytes(unsigned width, unsigned height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 0x80);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace zept::pdf::compiler::test_support
