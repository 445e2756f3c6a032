#pragma once

// The shape of the table of embedded front-end files, shared by the build-time generator and
// the program. The generator writes one such table into a C++ source; the program reads it in
// place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zept::shell {

// One file of the front end's build: its path ("/index.html") and its bytes as one raw Brotli
// stream.
struct EmbeddedEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t original_size;
};

// The static map: every path hashes with `seed` to a slot of `slots`, and no two paths share a
// slot, so a lookup hashes once and compares one stored key. A slot holds the entry's index plus
// one; zero marks an empty slot. The number of slots is a power of two.
struct EmbeddedTable {
  std::span<const EmbeddedEntry> entries;
  std::span<const std::uint16_t> slots;
  std::uint64_t seed = 0;
  // "'sha256-<Base64>'" of every ".js" file, in ascending case-insensitive order of file name.
  std::span<const std::string_view> script_hashes;
  // True when no front-end build was found and the table holds the stand-in page.
  bool placeholder = false;
};

// FNV-1a over the path, started from a value that depends on the seed.
constexpr std::uint64_t embedded_path_hash(std::uint64_t seed, std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

// The table compiled into the program (generated at build time).
const EmbeddedTable& builtin_embedded_table();

}  // namespace zept::shell
