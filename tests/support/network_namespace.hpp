#pragma once

// A network namespace of the test's own (root only): its loopback up, with further addresses
// on it that stand for public hosts, and no route out, so nothing sent inside can leave the
// machine. Servers are made inside through `inside`; programs run inside through `command`.
// The namespace is deleted when the object goes, whatever the test's outcome.

#include <functional>
#include <string>
#include <vector>

namespace zept::testing_support {

class NetworkNamespace {
 public:
  // `name` must hold the test's issue and process id so that parallel runs do not meet.
  NetworkNamespace(std::string name, const std::vector<std::string>& loopback_addresses);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Whether the namespace could be made (false when not root or `ip` is missing).
  bool ready() const { return m_ready; }
  const std::string& name() const { return m_name; }
  // Runs `work` on a thread that lives in the namespace: sockets it opens (listening ones
  // included) belong to the namespace, whichever thread uses them later.
  void inside(const std::function<void()>& work) const;
  // A shell command line that runs `script` (sh) inside, with `hosts_file` mounted over
  // /etc/hosts for that run alone.
  std::string command(const std::string& hosts_file, const std::string& script) const;
  // The prefix that runs a command line inside: "ip netns exec <name> ".
  std::string exec() const { return "ip netns exec " + m_name + " "; }

 private:
  std::string m_name;
  bool m_ready = false;
};

}  // namespace zept::testing_support
