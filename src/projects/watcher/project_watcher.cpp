/*
 * Runs two threads per watched folder, joined by a bounded channel. The notification thread reads
 * inotify events and sends one item per change; the task thread gathers the items into bursts,
 * rebuilds the index and passes it to the callback, which therefore runs on the task thread.
 * Stopping needs two signals, the eventfd for the poll and the channel's shutdown for waits on the
 * channel, both given before either thread is joined.
 */
#include "projects/watcher/project_watcher.hpp"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/sync.hpp"
#include "projects/watcher/inotify.hpp"
#include "projects/watcher/notify_channel.hpp"
#include "projects/watcher/resync.hpp"

namespace zept::projects::watcher {

class ProjectWatcher {
 public:
  // Takes over stop_fd, which the destructor closes after both joins, when no thread can still
  // poll it.
  ProjectWatcher(InotifyTree tree, int stop_fd) : m_tree(std::move(tree)), m_stop_fd(stop_fd) {}

  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

  ~ProjectWatcher() {
    const std::uint64_t one = 1;
    (void)!::write(m_stop_fd, &one, sizeof one);
    // The notification thread may be blocked sending into a full channel, where the eventfd cannot
    // wake it; without this the join below could hang.
    m_channel.shut_down();
    if (m_notifications.joinable())
      m_notifications.join();
    if (m_task.joinable())
      m_task.join();
    ::close(m_stop_fd);
  }

  // Both threads keep a plain pointer to this object, so it must stay at its address until they
  // are joined. The task holds its own share of the database.
  void start(FilesUpdated on_files, std::shared_ptr<storage::db::Database> database,
             std::string project_id, std::string root) {
    m_notifications = std::thread(
        [this] { m_tree.run(m_stop_fd, [this](std::uint32_t mask) { on_notify_event(mask); }); });
    m_task = std::thread([this, on_files = std::move(on_files), database = std::move(database),
                          project_id = std::move(project_id), root = std::move(root)] {
      watcher_task(on_files, *database, project_id, root);
    });
  }

 private:
  // One change seen by the notification thread: anything but an access (which the watch does
  // not ask for anyway) is one item, sent with a blocking send.
  void on_notify_event(std::uint32_t mask) {
    // IN_ISDIR only says that the subject is a folder, so opening a folder is dropped as well. An
    // access bit combined with a real change still counts.
    constexpr std::uint32_t k_access = IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE;
    if ((mask & k_access) != 0 && (mask & ~(k_access | IN_ISDIR)) == 0)
      return;
    (void)m_channel.send();
  }

  // Turns bursts of changes into one rebuild: 300 ms after the last change of a burst, but never
  // later than 2 s after its first.
  void watcher_task(const FilesUpdated& on_files, storage::db::Database& database,
                    const std::string& project_id, const std::string& root) {
    // Both are empty between bursts, so the receive then waits without a time limit.
    std::optional<Deadline> deadline;
    std::optional<Deadline> latest;
    for (;;) {
      switch (m_channel.receive(deadline)) {
        case NotifyChannel::Woken::ShutDown:
          return;
        case NotifyChannel::Woken::Item: {
          const Deadline now = Clock::now();
          if (!latest)
            latest = now + k_longest_postponement;
          // With changes every 200 ms from 0, the one at 1800 would ask for 2100 but is held to
          // 2000, the limit set by the first.
          deadline = std::min(now + k_quiet_period, *latest);
          break;
        }
        case NotifyChannel::Woken::Deadline: {
          // Cleared before the rebuild, so changes queued while it runs start a new burst and get
          // a rebuild of their own.
          deadline.reset();
          latest.reset();
          // A failed rebuild is not announced or retried; the next change leads to another
          // attempt.
          if (auto files = resync_project_files(database, project_id, root)) {
            on_files(project_id, *files);
          }
          break;
        }
      }
    }
  }

  InotifyTree m_tree;
  const int m_stop_fd;
  NotifyChannel m_channel{k_channel_capacity};
  std::thread m_notifications;
  std::thread m_task;
};

Result<std::shared_ptr<ProjectWatcher>> spawn_project_watcher(
    FilesUpdated on_files, std::shared_ptr<storage::db::Database> database, std::string project_id,
    std::string root) {
  auto tree = InotifyTree::create();
  if (!tree)
    return fail(AppError::plain("Failed to initialize file watcher: " + tree.error().text()));
  struct stat status {};
  if (::stat(root.c_str(), &status) == 0) {
    if (auto watched = tree->watch_tree(root); !watched) {
      return fail(
          AppError::plain("Failed to watch directory " + root + ": " + watched.error().text()));
    }
  } else {
    tree->await_root(root);
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    return fail(
        AppError::plain("Failed to initialize file watcher: " + std::string(std::strerror(errno))));
  }
  // From here the watcher owns the tree and the descriptor. On the earlier error returns the tree
  // closes its own inotify descriptor.
  auto watcher = std::make_shared<ProjectWatcher>(std::move(*tree), stop_fd);
  watcher->start(std::move(on_files), std::move(database), std::move(project_id), std::move(root));
  return watcher;
}

}  // namespace zept::projects::watcher
