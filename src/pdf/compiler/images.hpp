#pragma once

// PNG and JPEG pictures for generated documents. A picture's pixel size is read from its header
// before anything is unpacked: a small file can describe an enormous picture.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zept::pdf::compiler {

// Pictures larger than this are treated like undecodable files.
inline constexpr std::uint64_t k_max_image_pixels = 100'000'000;

struct DecodedPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool jpeg = false;                  // the file's own bytes can be embedded as they are
  std::vector<std::uint32_t> pixels;  // premultiplied ARGB, row by row (empty for a JPEG
                                      // decoded only to check it)
};

// Unpacks a PNG or JPEG file. With `keep_pixels` false a JPEG is checked and measured, and its
// pixels are dropped. No value for any other format, a damaged file or an oversized picture.
std::optional<DecodedPixels> decode_image(std::string_view bytes, bool keep_pixels);

}  // namespace zept::pdf::compiler
