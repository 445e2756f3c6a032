#pragma once

// A bare HTTP/1.1 client over one loopback socket, for tests and benchmarks that must control
// each byte a server sees: heads sent a piece at a time, bodies announced but never sent, many
// requests on one kept-alive connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zept::testing_support {

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
    int on = 1;
    if (m_fd >= 0)
      ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~LoopbackConnection() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool valid() const { return m_fd >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One whole answer (its head, then a body of its Content-Length); none when the connection
  // closes or nothing complete arrives within `timeout`.
  std::optional<HttpAnswer> read_answer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t head_end;
    while ((head_end = m_pending.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(deadline))
        return std::nullopt;
    }
    HttpAnswer answer;
    answer.head = m_pending.substr(0, head_end + 2);
    m_pending.erase(0, head_end + 4);
    answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
    std::size_t length = 0;
    for (std::string_view name : {"Content-Length: ", "content-length: "}) {
      if (auto at = answer.head.find(name); at != std::string::npos) {
        length = std::strtoul(answer.head.c_str() + at + name.size(), nullptr, 10);
      }
    }
    while (m_pending.size() < length) {
      if (!receive(deadline))
        return std::nullopt;
    }
    answer.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return answer;
  }

  // Everything received so far once `needle` occurs `occurrences` times in it (what an event
  // stream sends), or none when that has not happened within `timeout`.
  std::optional<std::string> read_until(std::string_view needle, std::size_t occurrences,
                                        std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto count = [&] {
      std::size_t n = 0;
      for (auto at = m_pending.find(needle); at != std::string::npos;
           at = m_pending.find(needle, at + 1))
        ++n;
      return n;
    };
    while (count() < occurrences) {
      if (!receive(deadline))
        return std::nullopt;
    }
    return m_pending;
  }

  // True when the server closes the connection (or resets it) within `timeout`; a timeout of
  // zero looks once.
  bool closed_within(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd polled{m_fd, POLLIN, 0};
      int ready = ::poll(&polled, 1, static_cast<int>(std::max<long>(left.count(), 0)));
      if (ready > 0) {
        char buffer[4096];
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
          return true;
        continue;  // data before the close
      }
      if (left.count() <= 0)
        return false;
    }
  }

 private:
  bool receive(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd polled{m_fd, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char buffer[65536];
    ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      return false;
    m_pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int m_fd = -1;
  std::string m_pending;
};

// A POST of `body` to `path` with the bridge's token in its header.
inline std::string post_request(int port, std::string_view path, std::string_view token,
                                std::string_view body) {
  std::string request = "POST ";
  request += path;
  request += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Zept-Token: ";
  request += token;
  request +=
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  request += body;
  return request;
}

// One command through the bridge on its own connection: the answer's body, or a text saying
// why none came.
inline std::string bridge_call(int port, std::string_view token, std::string_view command,
                               std::string_view body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  LoopbackConnection client(port);
  if (!client.send(post_request(port, "/ipc/" + std::string(command), token, body))) {
    return "<not sent>";
  }
  auto answer = client.read_answer(timeout);
  return answer ? answer->body : "<no answer>";
}

}  // namespace zept::testing_support
