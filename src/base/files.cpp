#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_in_folder.hpp"
#include "base/uuid.hpp"

namespace zept::files {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd) {
    close();
    m_fd = fd;
  }
  // Closes now, so that a failure of close itself can be reported.
  bool close() {
    if (m_fd < 0)
      return true;
    int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

constexpr std::string_view k_temporary_infix = ".tmp-";

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The canonical text of a version-4 UUID as `uuid::v4` writes it.
bool is_uuid_v4_text(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i]))
      return false;
  }
  return text[14] == '4' &&
         (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

// Takes the group's and others' rights away, keeping the owner's.
Result<void> withhold_from_others(const std::filesystem::path& path, const struct stat& info) {
  if ((info.st_mode & 077) == 0)
    return {};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) {
    return fail(AppError::plain(
        fmt::format("cannot restrict access to {}: {}", path.string(), std::strerror(errno))));
  }
  return {};
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

AppError not_regular(const std::filesystem::path& path) {
  return AppError::plain("not a regular file: " + path.string());
}

bool is_special(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// How many checked-path scopes are open on this thread.
thread_local int t_checked_scopes = 0;

bool paths_are_checked() {
  return t_checked_scopes > 0;
}

AppError changed_after_check(const std::filesystem::path& path) {
  return PathError::changed_after_check(path.string()).to_app_error();
}

// The error of a failed open: a link met on the way of a checked path is the resolver's refusal.
AppError open_error(int error_number, const std::filesystem::path& path) {
  if (error_number == ELOOP && paths_are_checked())
    return changed_after_check(path);
  if (error_number == ENOSYS) {
    return AppError::plain(
        "cannot open " + path.string() +
        " without following links: the system lacks openat2 (Linux 5.6 or later)");
  }
  return AppError::from_errno(error_number);
}

// Opens `path` below the folder `at` (AT_FDCWD: the current folder, or none for an absolute
// path); within a checked-path scope no component may be a link. Sets errno on failure.
int open_at(int at, const char* path, int flags, mode_t mode) {
  if (!paths_are_checked())
    return ::openat(at, path, flags, mode);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, at, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR)
      return static_cast<int>(fd);
  }
}

constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder of a file that is about to be written, created when missing with its missing
// parents. Within a checked-path scope each missing folder is made below its parent's opened
// descriptor, so a link swapped in on the way never leads a creation elsewhere.
Result<int> open_parent_folder(const std::filesystem::path& folder) {
  if (!paths_are_checked()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
      return fail(AppError::plain(error.message()));
    Descriptor fd(::open(folder.c_str(), k_folder_flags));
    if (!fd.valid())
      return fail(AppError::from_errno(errno));
    return fd.release();
  }
  Descriptor whole(open_at(AT_FDCWD, folder.c_str(), k_folder_flags, 0));
  if (whole.valid())
    return whole.release();
  if (errno != ENOENT)
    return fail(open_error(errno, folder));
  Descriptor at(open_at(AT_FDCWD, folder.is_absolute() ? "/" : ".", k_folder_flags, 0));
  if (!at.valid())
    return fail(open_error(errno, folder));
  for (const auto& component : folder.relative_path()) {
    if (component.empty() || component == ".")
      continue;
    int next = open_at(at.get(), component.c_str(), k_folder_flags, 0);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(at.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(AppError::from_errno(errno));
      next = open_at(at.get(), component.c_str(), k_folder_flags, 0);
    }
    if (next < 0)
      return fail(open_error(errno, folder));
    at.reset(next);
  }
  return at.release();
}

// The one way a path named by someone else is opened: without blocking (a FIFO without a writer
// would hold the open for ever), then examined through the descriptor, so that what was examined
// is what is read or written; a kind other than a regular file is refused, and the descriptor
// then blocks as usual. `name` is opened below the folder `at`; `path` is the whole path, for the
// errors. A missing file is ENOENT's error with `missing` set.
// With `as_given` the path is opened as the caller gave it, links followed, whatever scope is open:
// a source the user picked outside the paths that were checked.
Result<int> open_regular_at(int at, const char* name, const std::filesystem::path& path, int flags,
                            struct stat& status, bool* missing = nullptr, mode_t mode = 0666,
                            bool as_given = false) {
  const int open_flags = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Descriptor fd(as_given ? ::openat(at, name, open_flags, mode)
                         : open_at(at, name, open_flags, mode));
  if (!fd.valid()) {
    if (missing != nullptr)
      *missing = errno == ENOENT;
    // A FIFO opened for writing without a reader, and a socket, answer ENXIO.
    if (errno == ENXIO)
      return fail(not_regular(path));
    return fail(as_given ? AppError::from_errno(errno) : open_error(errno, path));
  }
  if (::fstat(fd.get(), &status) != 0)
    return fail(AppError::from_errno(errno));
  if (!S_ISREG(status.st_mode))
    return fail(not_regular(path));
  const int kept = ::fcntl(fd.get(), F_GETFL);
  if (kept >= 0)
    ::fcntl(fd.get(), F_SETFL, kept & ~O_NONBLOCK);
  return fd.release();
}

Result<int> open_regular(const std::filesystem::path& path, int flags, struct stat& status,
                         bool* missing = nullptr) {
  return open_regular_at(AT_FDCWD, path.c_str(), path, flags, status, missing);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The folder that holds the entry at `path`, opened as any path is (see CheckedPathScope).
Result<int> open_folder_of(const std::filesystem::path& path) {
  const int fd = open_at(AT_FDCWD, folder_of(path).c_str(), k_folder_flags, 0);
  if (fd < 0)
    return fail(open_error(errno, path));
  return fd;
}

// The folder `name` below `folder`, never through a link there.
Result<int> open_folder_below(int folder, const std::string& name,
                              const std::filesystem::path& path) {
  const int fd = open_at(folder, name.c_str(), k_folder_flags | O_NOFOLLOW, 0);
  if (fd < 0)
    return fail(open_error(errno, path));
  return fd;
}

// Fills the file being written; false with errno set on failure.
using Fill = std::function<bool(int fd)>;

// Writes a new file beside `name` in the folder with what `fill` puts in it and renames it over
// `name` (see write_atomically). Everything happens below the folder's descriptor, so the temporary
// file, the look at what it replaces and the rename all concern the one folder that was opened.
Result<void> replace_at(int folder, const std::string& name, const std::filesystem::path& path,
                        unsigned new_file_mode, const Fill& fill) {
  const std::string temporary = name + std::string(k_temporary_infix) + uuid::v4();
  // The umask applies as to any new file.
  Descriptor fd(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         static_cast<mode_t>(new_file_mode & 07777)));
  if (!fd.valid())
    return fail(AppError::from_errno(errno));

  auto abandon = [&](AppError error) {
    fd.close();
    ::unlinkat(folder, temporary.c_str(), 0);
    return fail(std::move(error));
  };

  // A checked path had no link when it was resolved: one there now was swapped in since.
  const bool checked = paths_are_checked();
  struct stat existing {};
  const bool exists =
      ::fstatat(folder, name.c_str(), &existing, checked ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  if (exists && checked && S_ISLNK(existing.st_mode))
    return abandon(changed_after_check(path));
  if (exists && is_special(existing.st_mode))
    return abandon(not_regular(path));
  if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
    return abandon(AppError::from_errno(errno));
  if (!fill(fd.get()) || ::fsync(fd.get()) != 0)
    return abandon(AppError::from_errno(errno));
  if (!fd.close())
    return abandon(AppError::from_errno(errno));
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
    return abandon(AppError::from_errno(errno));

  // Make the rename itself durable; the new content is already in place if this fails.
  ::fsync(folder);
  return {};
}

// Everything that is left to read of `from`, written to `to`; false with errno set on failure.
bool copy_all(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return count == 0;
    if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(count))))
      return false;
  }
}

// The names in an opened folder, "." and ".." left out.
Result<std::vector<std::string>> entry_names(int folder) {
  // The listing owns a descriptor of its own; the folder's stays with the caller.
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0)
    return fail(AppError::from_errno(errno));
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    const int error_number = errno;
    ::close(listed);
    return fail(AppError::from_errno(error_number));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  const int error_number = errno;
  ::closedir(listing);
  if (error_number != 0)
    return fail(AppError::from_errno(error_number));
  return names;
}

// Removes the entry `name` of the folder, a folder with everything in it.
Result<void> remove_below(int folder, const std::string& name, const std::filesystem::path& path) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(AppError::from_errno(errno));
  if (S_ISDIR(status.st_mode)) {
    Descriptor inner(ZEPT_TRY(open_folder_below(folder, name, path)));
    for (const auto& entry : ZEPT_TRY(entry_names(inner.get())))
      ZEPT_TRY(remove_below(inner.get(), entry, path / entry));
  }
  if (::unlinkat(folder, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return fail(AppError::from_errno(errno));
  return {};
}

// Makes the link `name` of `to` again with the text of the link `name` of `from`, in place of a
// file or link of that name.
Result<void> copy_link(int from, int to, const std::string& name, const struct stat& status) {
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  const ssize_t length = ::readlinkat(from, name.c_str(), text.data(), text.size());
  if (length < 0)
    return fail(AppError::from_errno(errno));
  text.resize(static_cast<std::size_t>(length));
  struct stat existing {};
  if (::fstatat(to, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(existing.st_mode) && ::unlinkat(to, name.c_str(), 0) != 0) {
    return fail(AppError::from_errno(errno));
  }
  if (::symlinkat(text.c_str(), to, name.c_str()) != 0)
    return fail(AppError::from_errno(errno));
  return {};
}

// Copies the regular file `name` of the folder `from` (opened as given; `source` names it in
// errors) to `target` in the folder `to`.
Result<void> copy_file_at(int from, const std::string& name, const std::filesystem::path& source,
                          int to, const std::filesystem::path& target, int flags) {
  struct stat status {};
  Descriptor opened(ZEPT_TRY(
      open_regular_at(from, name.c_str(), source, O_RDONLY | flags, status, nullptr, 0, true)));
  return replace_at(to, target.filename().string(), target, status.st_mode & 0777,
                    [&](int fd) { return copy_all(opened.get(), fd); });
}

// Copies the entries of the folder `from`, which is `source`, into the folder `to`, which is
// `target`.
Result<void> copy_contents(int from, const std::filesystem::path& source, int to,
                           const std::filesystem::path& target) {
  for (const auto& name : ZEPT_TRY(entry_names(from))) {
    const std::filesystem::path path = target / name;
    struct stat status {};
    if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(AppError::from_errno(errno));
    if (S_ISLNK(status.st_mode)) {
      ZEPT_TRY(copy_link(from, to, name, status));
    } else if (S_ISDIR(status.st_mode)) {
      if (::mkdirat(to, name.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(AppError::from_errno(errno));
      Descriptor inner_from(::openat(from, name.c_str(), k_folder_flags | O_NOFOLLOW));
      if (!inner_from.valid())
        return fail(AppError::from_errno(errno));
      Descriptor inner_to(ZEPT_TRY(open_folder_below(to, name, path)));
      ZEPT_TRY(copy_contents(inner_from.get(), source / name, inner_to.get(), path));
    } else {
      ZEPT_TRY(copy_file_at(from, name, source / name, to, path, O_NOFOLLOW));
    }
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
  struct stat status {};
  bool missing = false;
  auto fd = open_regular(path, O_RDONLY, status, &missing);
  if (!fd) {
    if (missing)
      return std::optional<std::string>();
    return fail(fd.error());
  }
  Descriptor owned(*fd);
  auto content = read_descriptor(owned.get(), std::numeric_limits<std::size_t>::max());
  if (!content)
    return fail(content.error());
  return std::move(*content);
}

Result<void> write_atomically(const std::filesystem::path& path, std::string_view content,
                              unsigned new_file_mode) {
  Descriptor folder(ZEPT_TRY(open_parent_folder(folder_of(path))));
  return replace_at(folder.get(), path.filename().string(), path, new_file_mode,
                    [&](int fd) { return write_all(fd, content); });
}

Result<std::optional<std::string>> read_descriptor(int fd, std::size_t limit) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return fail(AppError::from_errno(errno));
    }
    if (count == 0)
      return content;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > limit)
      return std::optional<std::string>();
  }
}

Result<void> append(const std::filesystem::path& path, std::string_view content) {
  Descriptor folder(ZEPT_TRY(open_parent_folder(folder_of(path))));
  const std::string name = path.filename().string();
  struct stat status {};
  Descriptor fd(ZEPT_TRY(
      open_regular_at(folder.get(), name.c_str(), path, O_WRONLY | O_APPEND | O_CREAT, status)));
  if (!write_all(fd.get(), content))
    return fail(AppError::from_errno(errno));
  if (!fd.close())
    return fail(AppError::from_errno(errno));
  return {};
}

CheckedPathScope::CheckedPathScope() {
  ++t_checked_scopes;
}

CheckedPathScope::~CheckedPathScope() {
  --t_checked_scopes;
}

Result<void> make_folders(const std::filesystem::path& path) {
  Descriptor folder(ZEPT_TRY(open_parent_folder(path)));
  return {};
}

Result<int> open_folder(const std::filesystem::path& path) {
  const int fd = open_at(AT_FDCWD, path.c_str(), k_folder_flags, 0);
  if (fd < 0)
    return fail(open_error(errno, path));
  return fd;
}

Result<std::optional<struct stat>> entry_status(const std::filesystem::path& path) {
  Descriptor folder(open_at(AT_FDCWD, folder_of(path).c_str(), k_folder_flags, 0));
  if (!folder.valid()) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::optional<struct stat>();
    return fail(open_error(errno, path));
  }
  struct stat status {};
  if (::fstatat(folder.get(), path.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::optional<struct stat>();
    return fail(AppError::from_errno(errno));
  }
  return std::optional<struct stat>(status);
}

Result<void> remove_entry(const std::filesystem::path& path) {
  Descriptor folder(ZEPT_TRY(open_folder_of(path)));
  return remove_below(folder.get(), path.filename().string(), path);
}

Result<int> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool replace) {
  Descriptor from_folder(ZEPT_TRY(open_folder_of(from)));
  Descriptor to_folder(ZEPT_TRY(open_folder_of(to)));
  const auto rename = [&](unsigned flags) {
    return ::renameat2(from_folder.get(), from.filename().c_str(), to_folder.get(),
                       to.filename().c_str(), flags) == 0
               ? 0
               : errno;
  };
  if (replace)
    return rename(0);
  const int failure = rename(RENAME_NOREPLACE);
  // Where the file system does not know the flag, the target is looked at first.
  if (failure != EINVAL && failure != ENOSYS)
    return failure;
  struct stat existing {};
  if (::fstatat(to_folder.get(), to.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    return EEXIST;
  return rename(0);
}

Result<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  Descriptor folder(ZEPT_TRY(open_parent_folder(folder_of(target))));
  return copy_file_at(AT_FDCWD, source.string(), source, folder.get(), target, 0);
}

Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target) {
  Descriptor from(::open(source.c_str(), k_folder_flags));
  if (!from.valid())
    return fail(AppError::from_errno(errno));
  Descriptor to(ZEPT_TRY(open_parent_folder(target)));
  return copy_contents(from.get(), source, to.get(), target);
}

Result<RegularFile> RegularFile::open(const std::filesystem::path& path, Links links) {
  struct stat status {};
  const int fd =
      ZEPT_TRY(open_regular(path, O_RDONLY | (links == Links::Refuse ? O_NOFOLLOW : 0), status));
  return RegularFile(fd, status);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_status(other.m_status) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_status = other.m_status;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (m_fd >= 0)
    ::close(m_fd);
}

Result<std::size_t> RegularFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(m_fd, buffer, size);
    if (got >= 0)
      return static_cast<std::size_t>(got);
    if (errno != EINTR)
      return fail(AppError::from_errno(errno));
  }
}

Result<std::string> RegularFile::read_at(std::uint64_t offset, std::size_t size) {
  std::string content(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got =
        ::pread(m_fd, content.data() + have, size - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail(AppError::from_errno(errno));
    if (got == 0)
      break;
    have += static_cast<std::size_t>(got);
  }
  content.resize(have);
  return content;
}

Result<std::string> RegularFile::read_up_to(std::size_t max_bytes) {
  // The buffer grows with what arrives, so a generous bound costs nothing for a small file.
  std::string content;
  char buffer[65536];
  while (content.size() < max_bytes) {
    const std::size_t got =
        ZEPT_TRY(read_some(buffer, std::min(sizeof buffer, max_bytes - content.size())));
    if (got == 0)
      break;
    content.append(buffer, got);
  }
  return content;
}

Result<std::string> RegularFile::read_rest() {
  std::string content;
  // The size is a hint for the buffer only: the file may grow or shrink while it is read.
  if (m_status.st_size > 0)
    content.reserve(static_cast<std::size_t>(m_status.st_size));
  char buffer[65536];
  for (;;) {
    const std::size_t got = ZEPT_TRY(read_some(buffer, sizeof buffer));
    if (got == 0)
      break;
    content.append(buffer, got);
  }
  return content;
}

Result<FileInFolder> FileInFolder::open(const std::filesystem::path& path, bool create) {
  Descriptor folder(create ? ZEPT_TRY(open_parent_folder(folder_of(path)))
                           : ZEPT_TRY(open_folder_of(path)));
  const std::string name = path.filename().string();
  // Only the way it is opened is chosen by this look at the name; the open itself is as checked.
  const bool writable = ::faccessat(folder.get(), name.c_str(), W_OK, 0) == 0 || errno == ENOENT;
  struct stat status {};
  const int file =
      ZEPT_TRY(open_regular_at(folder.get(), name.c_str(), path,
                               writable ? O_RDWR | (create ? O_CREAT : 0) : O_RDONLY, status));
  return FileInFolder(folder.release(), file, name);
}

FileInFolder::FileInFolder(FileInFolder&& other) noexcept
    : m_folder(std::exchange(other.m_folder, -1)),
      m_file(std::exchange(other.m_file, -1)),
      m_name(std::move(other.m_name)) {}

FileInFolder::~FileInFolder() {
  if (m_file >= 0)
    ::close(m_file);
  if (m_folder >= 0)
    ::close(m_folder);
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  RegularFile file = ZEPT_TRY(RegularFile::open(path));
  return file.read_rest();
}

Result<void> refuse_special_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && is_special(status.st_mode)) {
    return fail(not_regular(path));
  }
  return {};
}

bool is_atomic_write_temporary(std::string_view file_name) {
  auto at = file_name.rfind(k_temporary_infix);
  return at != std::string_view::npos && at > 0 &&
         is_uuid_v4_text(file_name.substr(at + k_temporary_infix.size()));
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::filesystem::file_time_type written_before) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_atomic_write_temporary(it->path().filename().string()))
      continue;
    std::error_code entry_error;
    // The writer makes regular files only; a link of that name is not ours and is not followed.
    if (std::filesystem::symlink_status(it->path(), entry_error).type() !=
        std::filesystem::file_type::regular) {
      continue;
    }
    auto written = it->last_write_time(entry_error);
    if (entry_error || written >= written_before)
      continue;
    if (std::filesystem::remove(it->path(), entry_error))
      ++removed;
  }
  return removed;
}

Result<void> make_private_folder(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return fail(AppError::plain(fmt::format("cannot create folder {}: {}",
                                              path.parent_path().string(), error.message())));
    }
  }
  if (::mkdir(path.c_str(), 0700) == 0)
    return {};
  if (errno != EEXIST) {
    return fail(AppError::plain(
        fmt::format("cannot create folder {}: {}", path.string(), std::strerror(errno))));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(AppError::plain(fmt::format("{} is not a folder", path.string())));
  }
  return withhold_from_others(path, info);
}

Result<void> make_private_file(const std::filesystem::path& path) {
  struct stat info {};
  // A link is left alone: its own mode means nothing, and what it points at is not ours to change.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return {};
  return withhold_from_others(path, info);
}

Result<void> create_private_file(const std::filesystem::path& path) {
  // Opened for reading without blocking: a FIFO at the path would hold an open for writing until
  // some other process opened it to read, and one for reading until a writer came.
  Descriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid() && errno != ELOOP) {
    return fail(
        AppError::plain(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno))));
  }
  struct stat info {};
  if (fd.valid() && ::fstat(fd.get(), &info) == 0 && is_special(info.st_mode))
    return fail(not_regular(path));
  return make_private_file(path);
}

}  // namespace zept::files
