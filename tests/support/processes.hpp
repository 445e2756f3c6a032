#pragma once

// The processes running on the machine, read from /proc, for tests of what a program leaves behind.

#include <dirent.h>

#include <string>
#include <vector>

#include "support/file_text.hpp"

namespace zept::testing_support {

// The ids of the running processes (zombies not counted) whose command line is exactly `argv`,
// its arguments separated and ended by NUL.
inline std::vector<int> processes_running(const std::string& argv) {
  std::vector<int> found;
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr)
    return found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = read_file_text("/proc/" + name + "/stat");
    const auto state = stat.rfind(") ");
    if (stat.empty() || state == std::string::npos || stat.substr(state + 2, 1) == "Z")
      continue;
    if (read_file_text("/proc/" + name + "/cmdline") == argv)
      found.push_back(std::stoi(name));
  }
  ::closedir(listing);
  return found;
}

}  // namespace zept::testing_support
