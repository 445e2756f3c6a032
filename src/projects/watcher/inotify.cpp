#include "projects/watcher/inotify.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zept::projects::watcher {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t k_change_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                          IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                          IN_MOVE_SELF;

}  // namespace

Result<InotifyTree> InotifyTree::create() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return fail(AppError::from_errno(errno));
  return InotifyTree(fd);
}

InotifyTree::InotifyTree(InotifyTree&& other) noexcept
    : m_fd(other.m_fd),
      m_root(std::move(other.m_root)),
      m_root_wd(other.m_root_wd),
      m_awaiting_wd(other.m_awaiting_wd),
      m_folders(std::move(other.m_folders)) {
  other.m_fd = -1;
}

InotifyTree::~InotifyTree() {
  if (m_fd >= 0)
    ::close(m_fd);
}

int InotifyTree::add_watch(const fs::path& folder) {
  const int wd =
      ::inotify_add_watch(m_fd, folder.c_str(), k_change_events | IN_DONT_FOLLOW | IN_ONLYDIR);
  if (wd >= 0)
    m_folders[wd] = folder;
  return wd;
}

Result<void> InotifyTree::watch_tree(const fs::path& root) {
  m_root = root;
  m_root_wd = add_watch(root);
  if (m_root_wd < 0)
    return fail(AppError::from_errno(errno));
  watch_below(root);
  return {};
}

void InotifyTree::await_root(const fs::path& root) {
  m_root = root;
  (void)regain_root();
}

void InotifyTree::lose_root() {
  for (const auto& [wd, folder] : m_folders)
    (void)::inotify_rm_watch(m_fd, wd);
  m_folders.clear();
  m_root_wd = -1;
  (void)regain_root();
}

bool InotifyTree::regain_root() {
  for (;;) {
    if (m_awaiting_wd >= 0) {
      // Already gone when its folder went: the call then fails, which changes nothing.
      (void)::inotify_rm_watch(m_fd, m_awaiting_wd);
      m_awaiting_wd = -1;
    }
    m_root_wd = add_watch(m_root);
    if (m_root_wd >= 0) {
      watch_below(m_root);
      return true;
    }
    // A folder made at the root's path, or a folder on the way to it, shows on the nearest
    // ancestor that is there; links on the way are followed, as the path itself follows them.
    for (fs::path folder = m_root.parent_path();; folder = folder.parent_path()) {
      m_awaiting_wd =
          ::inotify_add_watch(m_fd, folder.c_str(),
                              IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
      if (m_awaiting_wd >= 0 || folder == folder.parent_path())
        break;
    }
    // The root may have come back between the two looks; else the ancestor's watch tells.
    struct stat status {};
    if (m_awaiting_wd < 0 || ::lstat(m_root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
      return false;
  }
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
    if (add_watch(entry.path()) >= 0)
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
      if (m_root_wd >= 0)
        watch_below(m_root);
      else if (!m_root.empty())
        (void)regain_root();
      on_change(IN_Q_OVERFLOW);
      continue;
    }
    if (m_awaiting_wd >= 0 && event.wd == m_awaiting_wd) {
      // Something appeared on the way to the root, or the ancestor itself went.
      if (regain_root())
        on_change(event.mask);
      continue;
    }
    if (event.wd == m_root_wd && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0) {
      // The watches of a moved root would follow it to its new place, under the old names.
      lose_root();
      on_change(event.mask);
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
            add_watch(created) >= 0) {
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

}  // namespace zept::projects::watcher
