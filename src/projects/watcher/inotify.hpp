#pragma once

// A folder tree watched through one inotify descriptor: one watch per real folder (links are
// never followed), folders that appear later watched as they appear. Only changes are asked
// for: no access, open or close-without-write events. A root that is moved away or deleted is
// let go and waited for at its path, through a watch on its nearest ancestor that is there: the
// tree is watched again once a folder is back at the root's path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "base/error.hpp"

namespace zept::projects::watcher {

class InotifyTree {
 public:
  // A descriptor with no watch yet; Plain with the system's text when none can be had.
  static Result<InotifyTree> create();

  InotifyTree(InotifyTree&& other) noexcept;
  InotifyTree& operator=(InotifyTree&&) = delete;
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;
  ~InotifyTree();

  // Watches `root` and every real folder below it. Only the root's own watch can fail (Plain with
  // the system's text); a folder below that cannot be watched is left out.
  Result<void> watch_tree(const std::filesystem::path& root);
  // Waits for `root`, which is not there, to appear; the tree is watched from then on.
  void await_root(const std::filesystem::path& root);

  // Reads events until `stop_fd` becomes readable, calling `on_change` with the event mask of
  // every change (a queue overflow is IN_Q_OVERFLOW). Runs on the caller's thread.
  using OnChange = std::function<void(std::uint32_t mask)>;
  void run(int stop_fd, const OnChange& on_change);

  std::size_t watch_count() const { return m_folders.size(); }

 private:
  explicit InotifyTree(int fd) : m_fd(fd) {}
  void watch_below(const std::filesystem::path& folder);
  // The new watch's descriptor, or -1.
  int add_watch(const std::filesystem::path& folder);
  // Lets every watch of the tree go, and waits for the root to come back.
  void lose_root();
  // Watches the root when it is there (true), else waits on its nearest existing ancestor.
  bool regain_root();
  void handle_events(const char* buffer, std::size_t length, const OnChange& on_change);

  int m_fd = -1;
  std::filesystem::path m_root;
  int m_root_wd = -1;
  // The watch on the ancestor while the root is not there, or -1.
  int m_awaiting_wd = -1;
  // Watch descriptor to the folder it watches.
  std::map<int, std::filesystem::path> m_folders;
};

}  // namespace zept::projects::watcher
