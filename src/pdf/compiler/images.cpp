/*
 * Recognises a picture by its first bytes and unpacks it with libpng or libjpeg into premultiplied
 * ARGB. Both decoders test the header's dimensions with too_large before allocating pixels, and
 * failures the libraries report end as an empty result. libjpeg reports errors through a callback
 * that must not return, so that path leaves by longjmp.
 */
#include "pdf/compiler/images.hpp"

#include <png.h>
// jpeglib.h needs the standard definitions first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace zept::pdf::compiler {
namespace {

// The 64-bit parameters keep the product exact: 65536 by 65536 would wrap to 0 in 32 bits. Exactly
// 100,000,000 pixels still pass.
bool too_large(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width * height > k_max_image_pixels;
}

// Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255
// leaves a colour unchanged.
std::uint32_t premultiply(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

std::optional<DecodedPixels> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::nullopt;
  if (too_large(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Set after the header is read, since that call fills in the file's own format. The alpha
  // delivered is not premultiplied, hence the loop below.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  DecodedPixels out{image.width, image.height, false, {}};
  out.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const unsigned char* p = &rgba[i * 4];
    out.pixels[i] = premultiply(p[0], p[1], p[2], p[3]);
  }
  return out;
}

// The manager must stay the first member: jpeg_fail casts the library's pointer to it back to the
// whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// Kept apart so that nothing with a destructor lives in the frame that longjmp leaves.
bool decode_jpeg_into(std::string_view bytes, bool keep_pixels, DecodedPixels& out) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_quiet;
  // Returns 0 when set up; an error in any later library call lands here again with 1.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      too_large(info.image_width, info.image_height) ||
      (info.num_components != 1 && info.num_components != 3)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Must come between reading the header and starting. Grey pictures then also give three bytes a
  // pixel, which the row buffer and the loop rely on.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.jpeg = true;
  // The row buffer belongs to the decoder, so that a failure's jump frees it too.
  JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * 3, 1);
  if (keep_pixels)
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  std::size_t row = 0;
  // Rows are read even when pixels are dropped: this is what checks the data, and
  // jpeg_finish_decompress raises an error if rows are left.
  while (info.output_scanline < info.output_height) {
    jpeg_read_scanlines(&info, rows, 1);
    const unsigned char* line = rows[0];
    if (keep_pixels) {
      for (std::uint32_t x = 0; x < out.width; ++x) {
        out.pixels[row * out.width + x] =
            premultiply(line[x * 3], line[x * 3 + 1], line[x * 3 + 2], 255);
      }
    }
    ++row;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

std::optional<DecodedPixels> decode_image(std::string_view bytes, bool keep_pixels) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    return decode_png(bytes);
  }
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0) {
    DecodedPixels out;
    if (!decode_jpeg_into(bytes, keep_pixels, out))
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace zept::pdf::compiler
