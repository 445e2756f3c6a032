#include "base/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "base/process_identity.hpp"

extern char** environ;

namespace zept::process {

namespace {

using namespace std::chrono;

constexpr milliseconds k_poll_step{20};
// SIGKILL cannot be refused; this is only how long an ended process may take to go.
constexpr milliseconds k_kill_wait{5000};

std::mutex g_reaping;
std::mutex g_registry_mutex;
std::map<int, std::string>& direct_children() {
  // Never destroyed: children may still be ended while the program's statics go.
  static auto* children = new std::map<int, std::string>();
  return *children;
}

bool is_direct_child(int pid) {
  std::lock_guard lock(g_registry_mutex);
  return direct_children().contains(pid);
}

// Reaps a zombie child that no starter waits for: an orphan that was adopted.
void reap_adopted(int pid) {
  std::lock_guard reaping(g_reaping);
  if (!is_direct_child(pid))
    ::waitpid(pid, nullptr, WNOHANG);
}

// Whether the process's environment holds an entry that starts with `wanted` (the whole entry
// when `whole` is set). A process of another user, or one gone, holds none that can be read.
bool environment_has(int pid, std::string_view wanted, bool whole) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string environment;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    environment.append(buffer, static_cast<std::size_t>(got));
    if (environment.size() > (16u << 20))
      break;
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string::npos)
      end = environment.size();
    const std::string_view entry(environment.data() + start, end - start);
    if (whole ? entry == wanted : entry.starts_with(wanted))
      return true;
    start = end + 1;
  }
  return false;
}

// Whether this process has no child at all, running or ended and not yet reaped. Every
// descendant is under a child: one whose parent ends is adopted by us, the subreaper. So without a
// child there is nothing to look for, and nothing on the machine needs to be read.
bool has_no_child() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) < 0 && errno == ECHILD;
}

// The ids in a list of decimal numbers separated by blanks, as the kernel writes children.
void add_ids(std::string_view text, std::vector<int>& ids) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    int id = 0;
    const auto [next, error] = std::from_chars(at, end, id);
    if (error == std::errc() && id > 0)
      ids.push_back(id);
    at = next == at ? at + 1 : next;
  }
}

// Whether the kernel lists each thread's children (/proc/<pid>/task/<tid>/children), which not
// every kernel is built with.
bool kernel_lists_children() {
  static const bool lists = [] {
    const std::string path = "/proc/self/task/" + std::to_string(::gettid()) + "/children";
    return ::access(path.c_str(), R_OK) == 0;
  }();
  return lists;
}

// The children of `pid`: a child belongs to the thread that started it (or that adopted it), so
// every thread's list is read.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  const std::string task_folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(task_folder.c_str());
  if (tasks == nullptr)
    return children;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    const std::string path = task_folder + "/" + entry->d_name + "/children";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    add_ids(text, children);
  }
  ::closedir(tasks);
  return children;
}

// Every process's parent, read from the whole process table: only for a kernel that does not list
// children, and only when we have a child.
std::multimap<int, int> children_by_parent() {
  std::multimap<int, int> children;
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr)
    return children;
  while (const dirent* entry = ::readdir(listing)) {
    int pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
      continue;
    if (const auto facts = read_stat(pid))
      children.emplace(facts->parent, pid);
  }
  ::closedir(listing);
  return children;
}

// This process's descendants that still run, with their facts, found from its children down.
// Adopted orphans that ended of themselves are reaped on the way, as nobody else will.
std::vector<std::pair<int, StatFacts>> running_descendants() {
  std::vector<std::pair<int, StatFacts>> found;
  if (has_no_child())
    return found;
  const int self = static_cast<int>(::getpid());
  const bool listed = kernel_lists_children();
  std::multimap<int, int> table;
  if (!listed)
    table = children_by_parent();
  const auto add_children = [&](int parent, std::vector<int>& to_visit) {
    if (listed) {
      for (int child : children_of(parent))
        to_visit.push_back(child);
      return;
    }
    const auto [first, last] = table.equal_range(parent);
    for (auto at = first; at != last; ++at)
      to_visit.push_back(at->second);
  };
  std::vector<int> to_visit;
  add_children(self, to_visit);
  // A pid seen twice (a list read while a process moved) is visited once.
  std::set<int> seen;
  while (!to_visit.empty()) {
    const int pid = to_visit.back();
    to_visit.pop_back();
    if (pid == self || !seen.insert(pid).second)
      continue;
    const auto facts = read_stat(pid);
    if (!facts)
      continue;
    if (facts->state == 'Z') {
      if (facts->parent == self)
        reap_adopted(pid);
      continue;
    }
    found.emplace_back(pid, *facts);
    add_children(pid, to_visit);
  }
  return found;
}

template <class Wanted>
std::vector<int> running_processes(Wanted wanted) {
  std::vector<int> found;
  for (const auto& [pid, facts] : running_descendants()) {
    if (wanted(pid, facts))
      found.push_back(pid);
  }
  return found;
}

// Gone: no longer there, or a zombie that is not ours to reap. A zombie of ours is reaped.
bool has_gone(int pid) {
  const auto facts = read_stat(pid);
  if (!facts)
    return true;
  if (facts->state != 'Z')
    return false;
  if (facts->parent == static_cast<int>(::getpid()))
    reap_adopted(pid);
  return true;
}

bool wait_until_gone(std::vector<int>& pids, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    std::erase_if(pids, has_gone);
    if (pids.empty())
      return true;
    if (steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(k_poll_step);
  }
}

template <class Wanted>
void end_processes(Wanted wanted, milliseconds grace) {
  // What ends may have started more in the meantime; a few rounds take those too.
  for (int round = 0; round < 4; ++round) {
    std::vector<int> pids = running_processes(wanted);
    if (pids.empty())
      return;
    for (int pid : pids)
      ::kill(pid, SIGTERM);
    if (wait_until_gone(pids, grace))
      continue;
    for (int pid : pids)
      ::kill(pid, SIGKILL);
    wait_until_gone(pids, k_kill_wait);
  }
}

}  // namespace

void become_subreaper() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

std::string new_child_tag() {
  static std::atomic<unsigned long> next{1};
  return std::to_string(::getpid()) + "-" + std::to_string(next++);
}

TaggedEnvironment::TaggedEnvironment(const std::string& tag) {
  const std::string prefix = std::string(k_child_tag_variable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix))
      m_entries.emplace_back(*entry);
  }
  m_entries.push_back(prefix + tag);
  for (auto& entry : m_entries)
    m_pointers.push_back(entry.data());
  m_pointers.push_back(nullptr);
}

std::unique_lock<std::mutex> hold_reaping() {
  return std::unique_lock(g_reaping);
}

void note_direct_child(int pid, const std::string& tag) {
  std::lock_guard lock(g_registry_mutex);
  direct_children()[pid] = tag;
}

void forget_direct_child(int pid) {
  std::lock_guard lock(g_registry_mutex);
  direct_children().erase(pid);
}

std::string tag_of_direct_child(int pid) {
  std::lock_guard lock(g_registry_mutex);
  auto found = direct_children().find(pid);
  return found == direct_children().end() ? std::string() : found->second;
}

void end_tagged(const std::string& tag, milliseconds grace) {
  if (tag.empty())
    return;
  const std::string entry = std::string(k_child_tag_variable) + "=" + tag;
  end_processes([&](int pid, const StatFacts&) { return environment_has(pid, entry, true); },
                grace);
}

void end_all_descendants(milliseconds grace) {
  const int self = static_cast<int>(::getpid());
  const std::string ours = std::string(k_child_tag_variable) + "=" + std::to_string(self) + "-";
  const std::string released = std::string(k_child_tag_variable) + "=" + k_released_child_tag;
  end_processes(
      [&](int pid, const StatFacts& facts) {
        return (facts.parent == self || environment_has(pid, ours, false)) &&
               !environment_has(pid, released, true);
      },
      grace);
}

}  // namespace zept::process
