#pragma once

// A network namespace with only a loopback, to which 198.51.100.2 is added: what runs inside
// reaches nothing off the machine. Its name carries the caller's tag and the process id, since
// other test runs share the machine; it is deleted with the object.

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zept::testing_support {

class NetworkNamespace {
 public:
  explicit NetworkNamespace(const std::string& tag) : m_name(tag + std::to_string(::getpid())) {
    m_ready = std::system(("ip netns add " + m_name + " && ip -n " + m_name +
                           " link set lo up && ip -n " + m_name +
                           " addr add 198.51.100.2/32 dev lo")
                              .c_str()) == 0;
  }
  ~NetworkNamespace() { std::system(("ip netns delete " + m_name + " 2>/dev/null").c_str()); }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool ready() const { return m_ready; }
  std::string exec() const { return "ip netns exec " + m_name + " "; }

 private:
  std::string m_name;
  bool m_ready = false;
};

}  // namespace zept::testing_support
