#pragma once

// The one HTTP layer of every model call, over libcurl. A request is sent once: no redirect is
// followed (so a key never follows one to another host), nothing is written to the terminal,
// and every wait wakes when the caller's cancel token is set or its deadline passes (both end
// the request as cancelled). Failures before a status, time-outs and read failures are
// `Provider` errors carrying the client's own text, which never holds the request address.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/sync.hpp"

namespace zept::net {

using std::chrono::milliseconds;

// Whole answers are bounded in total; streamed answers until their response head and then by
// silence only, so an answer that keeps arriving is never cut.
struct Limits {
  milliseconds connect{15'000};
  milliseconds total{120'000};
  milliseconds head{120'000};
  milliseconds idle{35'000};
  // When set, the client's own bound on the whole transfer, from connecting to the body's end.
  std::optional<milliseconds> transfer{};
};

// A socket that the caller opened for one connection.
struct OpenedSocket {
  int fd = -1;
  // When set, the address the client connects the socket to in place of the one it chose.
  std::optional<sockaddr_storage> connect_to{};
  socklen_t connect_to_length = 0;
};

// How a request reaches its server when the caller decides it: the host's addresses are given
// (so the client resolves nothing itself), every socket is opened by the caller, which may refuse
// an address (fd -1), and no proxy is used, whatever the environment says.
struct Route {
  // "host:port:address[,address...]", an IPv6 address in brackets.
  std::vector<std::string> pinned_addresses;
  std::function<OpenedSocket(const sockaddr* address, int family, int socket_type, int protocol)>
      open_socket;
};

// Connections kept open between the requests of one client, so that a conversation of many
// calls does not open a connection per call. A connection is taken up only by a request to the
// same server; one abandoned in the middle of a body is closed, not kept. Thread-safe.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The library's state behind the pool, known to the HTTP layer only.
  struct Shared;
  Shared& shared() const { return *m_shared; }

 private:
  std::unique_ptr<Shared> m_shared;
};

enum class Method { Post, Get };

struct Request {
  // Kept as a member name too, for callers that spell it so.
  using Method = net::Method;
  std::string url;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  std::string body;
  Method method = Method::Post;
  // Must outlive the request.
  const Route* route = nullptr;
  // When set, the connection may come from, and goes back to, this pool. Not used with a route,
  // whose every connection goes through the caller's own sockets.
  std::shared_ptr<ConnectionPool> connections{};
  // Redirects followed before the response counts (none by default); the head a stream opens
  // with is then the last response's.
  long max_redirects = 0;
  // Only https, for the request and every redirect; a redirect elsewhere fails with "only https
  // addresses are fetched: " and its target.
  bool https_only = false;
  // When set, a PEM file whose certificate authorities replace the system's trust store.
  std::string ca_file{};
};

struct Response {
  long status = 0;
  std::string body;
};

using Cancel = std::shared_ptr<CancelToken>;

// The text of a streamed answer that went silent for the idle limit.
std::string idle_timeout_text(milliseconds idle);
// The text of a request whose response head did not arrive within the head limit.
std::string head_timeout_text(milliseconds head);

// A request whose whole body is read under the total limit (a POST unless it says GET).
Result<Response> post(const Request& request, const Limits& limits, const Cancel& cancel);

// The body of a response whose head has arrived. It is read only while the consumer asks for
// the next chunk.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual long status() const = 0;
  // The value of the first header of that name (any case) in the response head, trimmed.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The next chunk of bytes; none at the end of the body; a failure ends the body.
  virtual std::optional<Result<std::string>> next_chunk() = 0;
  // The rest of the body as text, the empty text when it cannot be read.
  std::string read_rest();
  // The rest of the body up to `max_bytes` (reading stops there), or the failure that ended it.
  Result<std::string> read_up_to(std::size_t max_bytes);
};

// A POST that returns once the response head has arrived (within the head limit); the body then
// comes under the idle limit.
Result<std::unique_ptr<BodyStream>> post_streamed(const Request& request, const Limits& limits,
                                                  const Cancel& cancel);
// The same for a request of any method.
Result<std::unique_ptr<BodyStream>> send_streamed(const Request& request, const Limits& limits,
                                                  const Cancel& cancel);

}  // namespace zept::net
