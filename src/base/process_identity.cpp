#include "base/process_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zept::process {

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0)
    return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

// The boot this machine is in; processes of an earlier boot are gone whatever their ids.
const std::string& boot_id() {
  static const std::string id = [] {
    auto text = read_small_file("/proc/sys/kernel/random/boot_id").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    return text;
  }();
  return id;
}

std::optional<std::string> started_mark(int pid) {
  const auto facts = read_stat(pid);
  // A zombie has ended: only its parent has not read its status yet.
  if (!facts || facts->state == 'Z' || facts->state == 'X')
    return std::nullopt;
  return boot_id() + "/" + std::to_string(facts->start_ticks);
}

}  // namespace

std::optional<StatFacts> read_stat(int pid) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text)
    return std::nullopt;
  // The name stands in parentheses and may itself hold them: the state follows the last one.
  const auto close = text->rfind(')');
  if (close == std::string::npos || close + 1 >= text->size())
    return std::nullopt;
  StatFacts facts;
  // After the name: state, parent, then 17 fields up to the start time (field 22 of the file).
  if (std::sscanf(text->c_str() + close + 1,
                  " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &facts.state, &facts.parent, &facts.start_ticks) != 3)
    return std::nullopt;
  return facts;
}

std::optional<Identity> identity_of(int pid) {
  auto mark = started_mark(pid);
  if (!mark)
    return std::nullopt;
  return Identity{.pid = pid, .started = std::move(*mark)};
}

const Identity& current_identity() {
  static const Identity self = identity_of(static_cast<int>(::getpid())).value_or(Identity{});
  return self;
}

bool is_running(const Identity& identity) {
  if (identity.pid <= 0 || identity.started.empty())
    return false;
  const auto now = identity_of(identity.pid);
  return now && *now == identity;
}

}  // namespace zept::process
