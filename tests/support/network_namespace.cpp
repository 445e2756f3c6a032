/*
 * Makes a named network namespace with the ip tool and lets tests work in it from a thread or a
 * shell command. Without root it makes none and stays not ready.
 */
#include "support/network_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace zept::testing_support {

namespace {

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

NetworkNamespace::NetworkNamespace(std::string name,
                                   const std::vector<std::string>& loopback_addresses)
    : m_name(std::move(name)) {
  if (::geteuid() != 0)
    return;
  // A leftover namespace of the same name would make the add below fail.
  run("ip netns delete " + m_name);
  if (!run("ip netns add " + m_name))
    return;
  m_ready = run("ip -n " + m_name + " link set lo up");
  for (const auto& address : loopback_addresses) {
    m_ready = m_ready && run("ip -n " + m_name + " addr add " + address + " dev lo");
  }
}

NetworkNamespace::~NetworkNamespace() {
  run("ip netns delete " + m_name);
}

void NetworkNamespace::inside(const std::function<void()>& work) const {
  // setns moves only the calling thread, so the work gets a thread of its own and the caller's
  // network stays unchanged.
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
      std::abort();
    ::close(fd);
    work();
  }).join();
}

std::string NetworkNamespace::command(const std::string& hosts_file,
                                      const std::string& script) const {
  // ip netns exec gives the command its own mount namespace, so the bind leaves the machine's
  // /etc/hosts as it is.
  const std::string inner =
      "mount --bind " + quoted(hosts_file) + " /etc/hosts && exec sh " + quoted(script);
  return "ip netns exec " + m_name + " sh -c " + quoted(inner);
}

}  // namespace zept::testing_support
