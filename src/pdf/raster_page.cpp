#include "pdf/raster_page.hpp"

// libjpeg's header needs the standard types declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zept::pdf {
namespace {

constexpr std::uint32_t k_opaque_white = 0xFFFFFFFF;

// The product of two 8-bit fractions of 255, rounded as the 2D rasteriser rounds it.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// libjpeg reports a fatal error by calling `error_exit`, which must not return. It jumps back to
// the encoder's entry, past libjpeg's own frames only: no object with a destructor lives between
// the two points.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf exit;
  char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->exit, 1);
}

void ignore_message(j_common_ptr) {}

// One row of straight RGB from premultiplied ARGB.
void to_rgb(const std::uint32_t* row, std::uint32_t width, unsigned char* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t pixel = row[x];
    const std::uint32_t a = pixel >> 24;
    std::uint32_t r = (pixel >> 16) & 0xFF;
    std::uint32_t g = (pixel >> 8) & 0xFF;
    std::uint32_t b = pixel & 0xFF;
    if (a == 0) {
      r = g = b = 255;
    } else if (a != 255) {
      r = r * 255 / a;
      g = g * 255 / a;
      b = b * 255 / a;
    }
    out[3 * x] = static_cast<unsigned char>(std::min<std::uint32_t>(r, 255));
    out[3 * x + 1] = static_cast<unsigned char>(std::min<std::uint32_t>(g, 255));
    out[3 * x + 2] = static_cast<unsigned char>(std::min<std::uint32_t>(b, 255));
  }
}

// The encoding proper. Everything it allocates is either libjpeg's (freed by jpeg_destroy) or
// handed in by the caller, so a jump out of libjpeg leaks nothing. Returns false with the
// library's message on failure.
bool compress(const RasterPage& page, unsigned char* row, unsigned char** data, unsigned long* size,
              char* message) {
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error_exit;
  errors.base.output_message = ignore_message;
  errors.message[0] = '\0';
  if (setjmp(errors.exit) != 0) {
    jpeg_destroy_compress(&info);
    std::strncpy(message, errors.message, JMSG_LENGTH_MAX);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, data, size);
  info.image_width = page.width();
  info.image_height = page.height();
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 92, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    to_rgb(page.pixels() + static_cast<std::size_t>(info.next_scanline) * page.width(),
           page.width(), row);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

RasterPage::RasterPage(std::uint32_t width, std::uint32_t height)
    : m_width(width),
      m_height(height),
      m_pixels(static_cast<std::size_t>(width) * height, k_opaque_white) {}

void fill_glyph_pixel(RasterPage& page, std::int32_t x, std::int32_t y, std::uint32_t width,
                      std::uint32_t height, std::uint32_t argb) {
  if (width == 0 || height == 0)
    return;
  // In 64 bits the rectangle's far edges cannot overflow; what lies off the page is cut away.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + width, page.width());
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + height, page.height());
  if (x0 >= x1 || y0 >= y1)
    return;

  const std::uint32_t alpha = argb >> 24;
  if (alpha == 0)
    return;
  const std::uint32_t source = (alpha << 24) | (multiply((argb >> 16) & 0xFF, alpha) << 16) |
                               (multiply((argb >> 8) & 0xFF, alpha) << 8) |
                               multiply(argb & 0xFF, alpha);
  const std::uint32_t keep = 255 - alpha;
  for (std::int64_t row = y0; row < y1; ++row) {
    std::uint32_t* pixel = page.pixels() + row * page.width();
    for (std::int64_t column = x0; column < x1; ++column) {
      const std::uint32_t under = pixel[column];
      std::uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t value =
            ((source >> shift) & 0xFF) + multiply((under >> shift) & 0xFF, keep);
        out |= std::min<std::uint32_t>(value, 255) << shift;
      }
      pixel[column] = out;
    }
  }
}

Result<JpegPage> encode_page_jpeg(const RasterPage& page) {
  std::vector<unsigned char> row(static_cast<std::size_t>(page.width()) * 3);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool encoded = compress(page, row.data(), &data, &size, message);
  JpegPage out{page.width(), page.height(), {}};
  if (encoded && data != nullptr)
    out.data.assign(reinterpret_cast<const char*>(data), size);
  std::free(data);
  if (!encoded)
    return fail(AppError::validation(std::string("JPEG encode failed: ") + message));
  return out;
}

}  // namespace zept::pdf
