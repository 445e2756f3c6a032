#pragma once

// The real `zept --serve` as a child process with a home folder of its own: started, its
// address read from its first line of output, stopped with a real signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "test_paths.hpp"

namespace zept::testing_support {

class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& home) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      return;
    const std::string home_env = "HOME=" + home.string();
    const std::string log_path = (home / "serve.log").string();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0)
        ::dup2(log, STDERR_FILENO);
      const char* argv[] = {ZEPT_BINARY, "--serve", nullptr};
      const char* envp[] = {home_env.c_str(), "NO_COLOR=1", "PATH=/usr/bin:/bin", nullptr};
      ::execve(ZEPT_BINARY, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    ::close(out[1]);
    m_out = out[0];
  }
  ~ServeProcess() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0)
      ::close(m_out);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Waits for the printed address ("http://127.0.0.1:<port>/?token=<token>").
  bool wait_for_address(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd polled{m_out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char buffer[256];
      ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0)
        return false;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    auto colon = line.find(':', 7);
    auto token_at = line.find("token=");
    if (colon == std::string::npos || token_at == std::string::npos)
      return false;
    port = std::atoi(line.c_str() + colon + 1);
    token = line.substr(token_at + 6, line.find('\n') - token_at - 6);
    return port > 0;
  }

  // Sends the signal and waits for the process to end; its wait status, or none when it did not
  // end within the time.
  std::optional<int> stop(int signal_number,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    ::kill(m_pid, signal_number);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  pid_t pid() const { return m_pid; }

  int port = 0;
  std::string token;

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::optional<int> m_status;
};

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(pid_t pid, const char* field) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr)
    return -1;
  const std::string prefix = std::string(field) + ":";
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::string_view(line).starts_with(prefix)) {
      kib = std::strtol(line + prefix.size(), nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib;
}

// The resident memory of a process in KiB.
inline long resident_kib(pid_t pid) {
  return status_kib(pid, "VmRSS");
}

// The most resident memory the process has had so far, in KiB.
inline long peak_resident_kib(pid_t pid) {
  return status_kib(pid, "VmHWM");
}

}  // namespace zept::testing_support
