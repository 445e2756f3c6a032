/*
 * Opens the path, checks the kind of file on the open descriptor and then reads to the end, so the
 * file checked is the file read even if the path is replaced in between.
 */
#include "tools/pdf/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zept::tools::pdf {

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return fail(AppError::from_errno(errno));
  // Closes the descriptor on every return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return fail(AppError::from_errno(errno));
  if (!S_ISREG(status.st_mode))
    return fail(AppError::plain("not a regular file: " + path.string()));

  std::string content;
  // The size only guides the reservation; reading goes on until `read` returns 0, so a file that
  // has grown is still read to its end.
  if (status.st_size > 0)
    content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return fail(AppError::from_errno(errno));
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace zept::tools::pdf
