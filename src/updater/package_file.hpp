#pragma once

// The downloaded package on its way to replacing the program. It is received into a private
// temporary file (mode 0600) in the executable's own folder, so that the final rename stays on one
// file system and is atomic; the file is removed again unless it was installed.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zept::updater {

// Packages above this size are refused while they arrive.
inline constexpr std::uint64_t k_max_package_bytes = 512ull * 1024 * 1024;

// Syncs a folder, so that the renames in it are on the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

class PackageFile {
 public:
  // Creates the temporary file beside `executable`.
  static Result<PackageFile> create_beside(const std::filesystem::path& executable);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return m_path; }
  std::uint64_t size() const { return m_size; }

  // Appends a piece; "package larger than 512 MiB" once the cap is passed.
  Result<void> append(std::string_view piece);

  // Refuses a file that is not an ELF executable for x86-64 Linux.
  Result<void> check_executable() const;

  // Syncs the file, makes it 0755, renames it over `executable` and syncs the folder. Afterwards
  // the file is no longer removed.
  Result<void> install_over(const std::filesystem::path& executable);

 private:
  PackageFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}

  int m_fd = -1;
  std::filesystem::path m_path;
  std::uint64_t m_size = 0;
  bool m_installed = false;
};

}  // namespace zept::updater
