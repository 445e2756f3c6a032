#pragma once

// `web_fetch`: one public web page read as plain text. Local and private addresses are refused
// for the URL, for every address its host resolves to and for every redirect target; the
// connection is made only to an address that was checked, never through a proxy.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/client.hpp"
#include "tools/registry.hpp"
#include "tools/web/ip_address.hpp"
#include "tools/web/url.hpp"

namespace zept::tools::web {

// How the fetch reaches the network: the lookup of a host name and the opening of the socket of
// one connection to an address that passed the checks.
struct FetchNetwork {
  std::function<Result<std::vector<IpAddress>>(const std::string& host)> resolve;
  std::function<providers::http::OpenedSocket(const IpAddress& address, std::uint16_t port,
                                              int family, int socket_type, int protocol)>
      open_socket;

  // The system's resolver and plain sockets, which the client connects itself.
  static FetchNetwork system();
};

// The URL rules that need no lookup: it parses, its scheme is http or https, it has a host, the
// host is no local name and no blocked address literal.
Result<Url> validate_fetch_url(std::string_view text);

class WebFetchTool : public Tool {
 public:
  WebFetchTool() : m_network(FetchNetwork::system()) {}
  // Another way to the network, for tests that serve public hosts on their own sockets.
  explicit WebFetchTool(FetchNetwork network) : m_network(std::move(network)) {}

  std::string name() const override { return "web_fetch"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;

 private:
  FetchNetwork m_network;
};

}  // namespace zept::tools::web
