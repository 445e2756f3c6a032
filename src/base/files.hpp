#pragma once

// Whole-file reads and writes that keep the user's data safe: a read tells "not there" apart
// from every other failure, and a write replaces a file only once the new content is on disk.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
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
// A file opened for reading that is known to be a regular file. Document readers go through it:
// it is opened without blocking and its kind is taken from the opened descriptor, so a FIFO, a
// socket or a device (also behind a link) is refused at once instead of holding the caller or
// reading without end.
class RegularFile {
 public:
  // Refuses every other kind with Plain "not a regular file: {path}"; an open failure is Plain
  // with the system's message.
  static Result<RegularFile> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The status of the opened file.
  const struct stat& status() const { return m_status; }
  // Reads up to `size` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  // Reads at most `max_bytes` more bytes (fewer at the end of the file).
  Result<std::string> read_up_to(std::size_t max_bytes);
  // Reads everything that is left.
  Result<std::string> read_rest();

 private:
  RegularFile(int fd, const struct stat& status) : m_fd(fd), m_status(status) {}

  int m_fd = -1;
  struct stat m_status {};
};

// The whole content of a regular file (see RegularFile for what is refused).
Result<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace zept::files
