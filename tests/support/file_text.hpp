#pragma once

// Whole files as text, for tests that prepare a file or compare one byte for byte.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zept::testing_support {

inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the missing parent folders, then writes the text exactly.
inline void write_file_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zept::testing_support
