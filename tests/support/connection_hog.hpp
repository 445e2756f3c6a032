#pragma once

// Another local process that holds many idle connections to a loopback server, as a user without
// the server's token could: it opens them, says so, sends nothing, and opens a new one for each
// that the server closes. It ends when its owner goes (or stops it), and after a time limit in any
// case.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace zept::testing_support {

class ConnectionHog {
 public:
  ConnectionHog(int port, int count, std::chrono::seconds time_limit = std::chrono::seconds(300)) {
    int ready[2];
    int owner[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
      return;
    if (::pipe2(owner, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    // Everything the child needs is made here: after a fork of a program with threads, the child
    // keeps to system calls.
    std::vector<pollfd> polled(static_cast<std::size_t>(count) + 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(owner[1]);
      ::alarm(static_cast<unsigned>(time_limit.count()));
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      auto open_one = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          fd = -1;
        }
        return fd;
      };
      polled[0] = {owner[0], POLLIN, 0};
      for (int i = 1; i <= count; ++i) {
        polled[static_cast<std::size_t>(i)] = {open_one(), POLLIN, 0};
        if (polled[static_cast<std::size_t>(i)].fd < 0)
          ::_exit(3);
      }
      if (::write(ready[1], "r", 1) != 1)
        ::_exit(4);
      for (;;) {
        if (::poll(polled.data(), polled.size(), -1) < 0)
          continue;
        if (polled[0].revents != 0)
          ::_exit(0);  // the owner has gone or stops us
        for (std::size_t i = 1; i < polled.size(); ++i) {
          if (polled[i].revents == 0)
            continue;
          char byte;
          ssize_t got = ::recv(polled[i].fd, &byte, 1, MSG_DONTWAIT);
          if (got > 0 || (got < 0 && errno == EAGAIN))
            continue;
          ::close(polled[i].fd);
          polled[i].fd = open_one();
          if (polled[i].fd < 0)
            ::_exit(5);
        }
      }
    }
    ::close(ready[1]);
    ::close(owner[0]);
    m_ready = ready[0];
    m_owner = owner[1];
  }
  ~ConnectionHog() { stop(); }
  ConnectionHog(const ConnectionHog&) = delete;
  ConnectionHog& operator=(const ConnectionHog&) = delete;

  // Waits until every connection is open; false when the child failed or the time ran out.
  bool wait_until_holding(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    pollfd polled{m_ready, POLLIN, 0};
    char byte;
    return m_ready >= 0 && ::poll(&polled, 1, static_cast<int>(timeout.count())) > 0 &&
           ::read(m_ready, &byte, 1) == 1;
  }

  // True while the child still runs (it ends with an error when a connection cannot be made).
  bool running() {
    int status = 0;
    return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
  }

  void stop() {
    if (m_owner >= 0)
      ::close(m_owner);
    m_owner = -1;
    if (m_ready >= 0)
      ::close(m_ready);
    m_ready = -1;
    if (m_pid > 0) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_ready = -1;
  int m_owner = -1;
};

}  // namespace zept::testing_support
