#pragma once

// A program run beside the test with pipes to its standard input and output, read line by line
// as it writes. Closing its input (or dropping the object) lets it end; its exit status is
// waited for.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zept::testing_support {

class ChildProcess {
 public:
  // Runs `/bin/sh -c command`; standard error stays the test's own.
  explicit ChildProcess(const std::string& command) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
      return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_input = in[1];
    m_output = ::fdopen(out[0], "r");
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    close_input();
    wait();
    if (m_output != nullptr)
      std::fclose(m_output);
  }

  // The next line it wrote, without its line feed; none at the end of its output.
  std::optional<std::string> read_line() {
    if (m_output == nullptr)
      return std::nullopt;
    std::string line;
    int c;
    while ((c = std::fgetc(m_output)) != EOF && c != '\n')
      line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
      return std::nullopt;
    return line;
  }
  std::vector<std::string> read_lines() {
    std::vector<std::string> lines;
    while (auto line = read_line())
      lines.push_back(*line);
    return lines;
  }
  void close_input() {
    if (m_input >= 0)
      ::close(m_input);
    m_input = -1;
  }
  pid_t pid() const { return m_pid; }
  int wait() {
    if (m_pid > 0) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_pid = -1;
    }
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  FILE* m_output = nullptr;
  int m_status = -1;
};

// The text in single quotes for the shell.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace zept::testing_support
