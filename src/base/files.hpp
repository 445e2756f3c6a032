#pragma once

// Whole-file reading and writing for the small files the application keeps beside its database.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::files {

// Writes `text` to a new file in the same folder, flushes it to disk and renames it over `path`,
// so that a crash or a full disk leaves either the old content or the new one, never a truncated
// file. Failures are Plain errors with the operating system's message; the old file then stays.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

// Reads the whole file. Failures are Plain errors with the operating system's message.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace zept::files
