#pragma once

// The memory of the real window for its benchmarks, read from /proc: the proportional set size of
// this program (the window's own process, with the back end) and of the web processes it started,
// and how much of the web processes' is anonymous memory (the engine's and the script's heaps,
// layers, decoded images) rather than mapped files. In kB.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zept::testing_support {

struct WindowMemory {
  long window_pss_kb = 0;
  long web_pss_kb = 0;
  long web_anonymous_kb = 0;
  // Web processes of other programs: they share the engine's libraries with this window, which
  // lowers its proportional set size.
  int other_web_processes = 0;
  long total_pss_kb() const { return window_pss_kb + web_pss_kb; }
};

// The value of the line of a /proc file that starts with `name` ("Pss:", "PPid:"), or -1.
inline long proc_field(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0)
      return std::atol(line.c_str() + name.size());
  return -1;
}

// The web processes are this program's descendants (a sandbox may stand between).
inline WindowMemory window_memory() {
  WindowMemory memory;
  memory.window_pss_kb = proc_field("/proc/self/smaps_rollup", "Pss:");
  const long self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProces", 0) != 0)
      continue;
    bool ours = false;
    for (long pid = std::atol(name.c_str()); pid > 1 && !ours;
         pid = proc_field("/proc/" + std::to_string(pid) + "/status", "PPid:"))
      ours = pid == self;
    if (!ours) {
      ++memory.other_web_processes;
      continue;
    }
    memory.web_pss_kb += proc_field(entry.path() / "smaps_rollup", "Pss:");
    memory.web_anonymous_kb += proc_field(entry.path() / "smaps_rollup", "Pss_Anon:");
  }
  return memory;
}

}  // namespace zept::testing_support
