#pragma once

// The real MCP server from npm (installed in tests/support/mcp_peers by the "mcp_peers_install"
// test) for the tests and the benchmark: where it lies, and its streamable HTTP mode as a child
// process on a free loopback port. Also the interpreter of the scripted fakes and the polling
// wait the MCP tests share.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "test_paths.hpp"

namespace zept::testing_support {

// The system's Python for the scripted fakes, by its full path: a version manager's shim found
// first on PATH can take a second to start, and under load the fake then misses the 5 s
// handshake.
inline constexpr const char* k_fake_python = "/usr/bin/python3";

// Why the real server cannot be used here, or nothing. Its cases run in the ctest
// "mcp_real_server" (which sets ZEPT_TEST_MCP_PEERS), after "mcp_peers_install", never beside
// that install while it rewrites node_modules.
inline std::optional<std::string> everything_server_unusable();

inline std::filesystem::path everything_server() {
  return std::filesystem::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "mcp_peers" /
         "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

inline std::optional<std::string> everything_server_unusable() {
  if (std::getenv("ZEPT_TEST_MCP_PEERS") == nullptr) {
    return "runs in the ctest mcp_real_server, after the npm install";
  }
  if (!std::filesystem::exists(everything_server()))
    return "the npm MCP server is not installed";
  return std::nullopt;
}

// Whether `check` holds before the time is up, looked at every 20 ms.
template <class Check>
bool within(std::chrono::milliseconds limit, Check check) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The server in its streamableHttp mode (path "/mcp"), for as long as this lives.
class EverythingOverHttp {
 public:
  EverythingOverHttp() : m_port(free_loopback_port()) {
    ::setenv("PORT", std::to_string(m_port).c_str(), 1);
    auto child = process::spawn_piped("node", {everything_server().string(), "streamableHttp"});
    ::unsetenv("PORT");
    if (!child) {
      m_error = child.error().text();
      return;
    }
    m_child = *child;
    // Both pipes stay open while it serves: it ends when its input closes, and a write to a
    // closed output would end it too. What it prints is read and dropped.
    m_drain = std::thread([fd = m_child.output] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    });
    m_ready = within(std::chrono::seconds(60), [this] { return accepts_connections(m_port); });
    if (!m_ready)
      m_error = "it did not listen within 60 s";
  }
  ~EverythingOverHttp() {
    if (m_child.pid < 0)
      return;
    ::close(m_child.input);
    process::end_group_and_reap(m_child.pid, std::chrono::seconds(2));
    m_drain.join();
  }
  EverythingOverHttp(const EverythingOverHttp&) = delete;
  EverythingOverHttp& operator=(const EverythingOverHttp&) = delete;

  bool ready() const { return m_ready; }
  // Why it is not ready.
  const std::string& error() const { return m_error; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }

 private:
  int m_port;
  process::PipedChild m_child{};
  std::thread m_drain;
  bool m_ready = false;
  std::string m_error;
};

}  // namespace zept::testing_support
