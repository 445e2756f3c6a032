#pragma once

// A page picture of the raster renderer: premultiplied ARGB pixels (the layout of cairo's ARGB32
// image surface), painted one rectangle at a time, and its encoding as a JPEG file.

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "pdf/image_pdf.hpp"

namespace zept::pdf {

// A4 proportions at about 145 pixels per inch.
inline constexpr std::uint32_t k_raster_page_width = 1200;
inline constexpr std::uint32_t k_raster_page_height = 1697;

class RasterPage {
 public:
  // A page filled with opaque white.
  explicit RasterPage(std::uint32_t width = k_raster_page_width,
                      std::uint32_t height = k_raster_page_height);

  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  // Bytes from one row to the next (four per pixel).
  int stride() const { return static_cast<int>(m_width) * 4; }
  // One 32-bit value per pixel, row by row: alpha in the top byte, then red, green and blue, each
  // colour already multiplied by alpha.
  std::uint32_t* pixels() { return m_pixels.data(); }
  const std::uint32_t* pixels() const { return m_pixels.data(); }
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    return m_pixels[static_cast<std::size_t>(y) * m_width + x];
  }

 private:
  std::uint32_t m_width;
  std::uint32_t m_height;
  std::vector<std::uint32_t> m_pixels;
};

// Paints the rectangle in `argb` (straight alpha in the top byte, then red, green, blue) over
// what is there, without anti-aliasing. A rectangle of no width or height does nothing; the part
// that lies outside the page is dropped.
void fill_glyph_pixel(RasterPage& page, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height, std::uint32_t argb);

// Encodes the page as a baseline JFIF file of quality 92 without chroma subsampling. Pixels that
// are not opaque are first turned back into straight colour (fully transparent ones into white).
Result<JpegPage> encode_page_jpeg(const RasterPage& page);

}  // namespace zept::pdf
