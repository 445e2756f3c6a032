#pragma once

// Builds the table of embedded front-end files from the front end's build folder: every file is
// compressed with Brotli, every script gets its content-security-policy hash, and the paths are
// placed in a collision-free hash table. The build-time generator writes the result as a C++
// source; tests build tables in memory from small fixtures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/embedded/table.hpp"

namespace zept::shell {

struct SourceFile {
  std::string path;   // "/index.html", "/assets/index-abc.js"
  std::string bytes;  // uncompressed
};

class BuiltTable {
 public:
  // A view of the owned data, valid while this object lives and is not moved.
  EmbeddedTable view() const;
  // The C++ source that defines `builtin_embedded_table()` with this content.
  std::string to_cpp_source() const;

  struct Entry {
    std::string path;
    std::string compressed;
    std::size_t original_size = 0;
  };
  std::vector<Entry> entries;
  std::vector<std::uint16_t> slots;
  std::uint64_t seed = 0;
  std::vector<std::string> script_hashes;
  bool placeholder = false;

 private:
  mutable std::vector<EmbeddedEntry> m_entry_views;
  mutable std::vector<std::string_view> m_hash_views;
};

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string script_hash_source(std::string_view bytes);

// Every regular file below `folder`, with "/"-separated paths that start with "/".
Result<std::vector<SourceFile>> read_build_folder(const std::filesystem::path& folder);

// The page served when the program was built without its front end.
std::vector<SourceFile> placeholder_files();

Result<BuiltTable> build_table(std::vector<SourceFile> files, bool placeholder = false);

}  // namespace zept::shell
