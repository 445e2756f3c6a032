#pragma once

// Whole-file reads and writes that keep the user's data safe: a read tells "not there" apart
// from every other failure, and a write replaces a file only once the new content is on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::files {

// The whole content of a file; no value when the file does not exist. Any other failure (no
// access, a folder in its place, a read error) is a Plain error with the system's message.
Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path);

// Reads an open file descriptor to its end, at most `limit` bytes: no value when it holds more.
// A read error is a Plain error with the system's message.
Result<std::optional<std::string>> read_descriptor(int fd, std::size_t limit);

// Writes `content` to a new temporary file beside `path`, flushes it to disk and renames it over
// `path`, so that a reader sees the old content or the new one, never a mixture, and a failure
// leaves the old file as it was. Missing parent folders are created. An existing file keeps its
// permission bits. The path itself is replaced: a symbolic link there is not written through.
Result<void> write_atomically(const std::filesystem::path& path, std::string_view content);

// Writes `content` at the end of the file, creating it when missing; the file is written in place.
Result<void> append(const std::filesystem::path& path, std::string_view content);

}  // namespace zept::files
