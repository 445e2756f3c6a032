#pragma once

// Little-endian integers of the binary office formats, read from a byte buffer. The caller has
// checked that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zept::context::office {

inline std::uint16_t read_le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(read_le16(bytes, at)) |
         static_cast<std::uint32_t>(read_le16(bytes, at + 2)) << 16;
}

inline std::uint64_t read_le64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(read_le32(bytes, at)) |
         static_cast<std::uint64_t>(read_le32(bytes, at + 4)) << 32;
}

}  // namespace zept::context::office
