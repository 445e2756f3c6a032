/*
 * Holds a package in a hidden temporary file next to the program and turns it into the program
 * with one rename. The object owns both the descriptor and the file's name: append fills the file,
 * check_executable reads back its header, and install_over syncs it, sets its mode and renames it.
 * Until that rename succeeds the destructor unlinks the file, so a failure at any earlier step
 * leaves the old program in place.
 */
#include "updater/package_file.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace zept::updater {

namespace {

AppError system_error(const std::string& what) {
  return AppError::plain(what + ": " + std::strerror(errno));
}

}  // namespace

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return fail(system_error("cannot open the folder " + folder.string()));
  // A rename changes the folder's entries and not the file's data, so an fsync of the file does
  // not cover it.
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0)
    return fail(system_error("cannot sync the folder " + folder.string()));
  return {};
}

Result<PackageFile> PackageFile::create_beside(const std::filesystem::path& executable) {
  // Without the executable's own path there is no folder to install into (and the current
  // folder is no place for a stray package).
  if (!executable.is_absolute()) {
    return fail(AppError::plain("the program's executable is unknown: cannot install over it"));
  }
  const auto folder = executable.parent_path();
  // mkostemp overwrites the six X in this buffer, so afterwards it holds the real path.
  std::string pattern = (folder / ".zept-update-XXXXXX").string();
  // mkostemp creates the file exclusively with mode 0600.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(system_error("cannot create the update file in " + folder.string()));
  }
  return PackageFile(fd, pattern);
}

// The source is left with descriptor -1 and marked installed, so its destructor neither closes nor
// unlinks what now belongs to the new object.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_size(other.m_size),
      m_installed(std::exchange(other.m_installed, true)) {}

PackageFile::~PackageFile() {
  if (m_fd >= 0)
    ::close(m_fd);
  if (!m_installed && !m_path.empty())
    ::unlink(m_path.c_str());
}

Result<void> PackageFile::append(std::string_view piece) {
  // Checked before writing: at 536870900 bytes a piece of 12 still fits, one of 13 is refused
  // whole.
  if (m_size + piece.size() > k_max_package_bytes) {
    return fail(AppError::plain("package larger than 512 MiB"));
  }
  while (!piece.empty()) {
    const ssize_t n = ::write(m_fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail(system_error("cannot write the update file " + m_path.string()));
    // A write may take only part: if 600 of 1000 bytes went out, the next round writes the
    // remaining 400.
    piece.remove_prefix(static_cast<std::size_t>(n));
    m_size += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> PackageFile::check_executable() const {
  Elf64_Ehdr header{};
  // pread leaves the write position alone; a file shorter than the header fails the length
  // comparison.
  const ssize_t n = ::pread(m_fd, &header, sizeof header, 0);
  const bool elf = n == static_cast<ssize_t>(sizeof header) &&
                   std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                   header.e_ident[EI_CLASS] == ELFCLASS64 &&
                   header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_X86_64 &&
                   (header.e_type == ET_EXEC || header.e_type == ET_DYN);
  if (!elf)
    return fail(AppError::plain("package is not a linux-x86_64 executable"));
  return {};
}

Result<void> PackageFile::install_over(const std::filesystem::path& executable) {
  if (::fsync(m_fd) != 0)
    return fail(system_error("cannot sync the update file " + m_path.string()));
  if (::fchmod(m_fd, 0755) != 0) {
    return fail(system_error("cannot make the update file executable"));
  }
  if (::rename(m_path.c_str(), executable.c_str()) != 0) {
    return fail(system_error("cannot replace " + executable.string()));
  }
  // Set before the folder sync, because the temporary name is already gone: an error from that
  // sync is returned with the new file in place.
  m_installed = true;
  return sync_folder(executable.parent_path());
}

}  // namespace zept::updater
