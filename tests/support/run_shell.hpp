#pragma once

// Runs a shell command line and returns what it wrote on standard output.

#include <cstdio>
#include <string>

namespace zept::testing_support {

inline std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace zept::testing_support
