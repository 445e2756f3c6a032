#include "projects/watcher/inotify.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zept::runtime::watcher {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t k_change_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                          IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                          IN_MOVE_SELF;

}  // namespace

std::expected<InotifyTree, std::string> InotifyTree::create() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return InotifyTree(fd);
}

InotifyTree::InotifyTree(InotifyTree&& other) noexcept
    : m_fd(other.m_fd), m_root(std::move(other.m_root)), m_folders(std::move(other.m_folders)) {
  other.m_fd = -1;
}

InotifyTree::~InotifyTree() {
  if (m_fd >= 0)
    ::close(m_fd);
}

bool InotifyTree::add_watch(const fs::path& folder) {
  const int wd =
      ::inotify_add_watch(m_fd, folder.c_str(), k_change_events | IN_DONT_FOLLOW | IN_ONLYDIR);
  if (wd < 0)
    return false;
  m_folders[wd] = folder;
  return true;
}

std::expected<void, std::string> InotifyTree::watch_tree(const fs::path& root) {
  m_root = root;
  if (!add_watch(root))
    return std::unexpected(std::string(std::strerror(errno)));
  watch_below(root);
  return {};
}

void InotifyTree::watch_below(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error)
    return;
  for (const auto& entry : entries) {
    // The entry's own kind: a link to a folder is not entered.
    if (!entry.is_directory(error) || entry.is_symlink(error))
      continue;
    if (add_watch(entry.path()))
      watch_below(entry.path());
  }
}

void InotifyTree::handle_events(const char* buffer, std::size_t length, const OnChange& on_change) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    const char* name = buffer + at + sizeof(inotify_event);
    at += sizeof(inotify_event) + event.len;

    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Events were lost, folders created meanwhile among them: watch what is there now.
      if (!m_root.empty())
        watch_below(m_root);
      on_change(IN_Q_OVERFLOW);
      continue;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      m_folders.erase(event.wd);
      continue;
    }
    if ((event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
        event.len > 0) {
      if (auto folder = m_folders.find(event.wd); folder != m_folders.end()) {
        const fs::path created = folder->second / name;
        struct stat status {};
        if (::lstat(created.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
            add_watch(created)) {
          watch_below(created);
        }
      }
    }
    on_change(event.mask);
  }
}

void InotifyTree::run(int stop_fd, const OnChange& on_change) {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    pollfd waits[2] = {{.fd = stop_fd, .events = POLLIN, .revents = 0},
                       {.fd = m_fd, .events = POLLIN, .revents = 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (waits[0].revents != 0)
      return;
    if ((waits[1].revents & POLLIN) == 0)
      continue;
    const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      return;
    }
    handle_events(buffer, static_cast<std::size_t>(length), on_change);
  }
}

}  // namespace zept::runtime::watcher
