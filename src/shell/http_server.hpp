#pragma once

// A small HTTP/1.1 server for the browser bridge, on 127.0.0.1 only. It is written around what the
// bridge must withstand from other local users who lack its token:
// - one thread reads the heads of all requests without blocking, each head within a total
//   deadline, so clients that trickle their headers hold no worker and delay nobody;
// - every head is screened (token, Host, Origin) before a byte of its body is read, so a refused
//   request costs no memory for its body;
// - connections are bounded in number, and when they run short the one that has waited longest
//   without a head that passed the screen is closed to make room, so clients without the token
//   cannot crowd out one that has it (the kernel does not say which process holds the other end
//   of a loopback TCP connection, so no share per process can be kept);
// - a head with two Host, Origin or Content-Length headers is malformed and refused;
// - an accepted body is bounded, also one sent in chunks, which is answered 413 when it grows
//   past the bound, and the memory it took is handed back; workers serve only complete, accepted
//   requests, and an idle kept-alive connection goes back to the reading thread after a moment
//   instead of holding a worker;
// - an event stream runs on a thread of its own, never on a worker that commands need.
// Answers go out head and body in one write with Nagle's algorithm off, so a kept-alive
// connection is answered at the speed of the loopback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zept::shell::http {

// "%41+b" to "A b" (the form of query strings); "+" stays in a path.
std::string percent_decode(std::string_view text, bool plus_is_space);

struct Request {
  std::string method;
  std::string path;   // as sent, before "?"
  std::string query;  // after "?", as sent
  // Header names in lower case, values without surrounding white space, in the order sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (lower case), or null.
  const std::string* header(std::string_view name) const;
  // The decoded value of the first query parameter of that name.
  std::optional<std::string> query_param(std::string_view name) const;
};

// Writes the body of a stream as it is produced; false once the reader has gone.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual bool write(std::string_view bytes) = 0;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this stream instead: it runs on a thread of its own until it returns
  // or the server stops, and the connection closes after it.
  std::function<void(StreamSink&)> stream;

  static Response text(int status, std::string body);
};

struct Limits {
  // From a request's first byte to the end of its head.
  std::chrono::milliseconds head_deadline{10'000};
  // How long a connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // The longest pause while an accepted body arrives or an answer leaves.
  std::chrono::milliseconds transfer_timeout{30'000};
  std::size_t workers = 64;
  // Every open connection counts, also those being served and the event streams.
  std::size_t max_connections = 1024;
};

class Server {
 public:
  // Called with the head of each request, before its body is read, on the reading thread or a
  // worker: a response refuses the request (the connection is closed after it); none accepts it.
  using Screen = std::function<std::optional<Response>(const Request& head)>;
  // Called on a worker with the whole request.
  using Handler = std::function<Response(Request& request)>;

  explicit Server(Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on `port` (0: a free one) and returns the port.
  Result<int> bind(int port = 0);
  // Serves until `stop`. Returns when every connection, worker and stream has ended.
  void run(Screen screen, Handler handler);
  // Stops taking requests and closes the connections that wait for one; requests that are being
  // served finish. `run` returns once they have. Callable from any thread, also before `run`.
  void stop();
  // True while requests are being served (accepted, not yet answered).
  std::size_t requests_in_flight() const { return m_in_flight.load(); }
  // The connections open now.
  std::size_t open_connections() const { return m_open.load(); }

 private:
  struct Connection;
  enum class HeadOutcome { Incomplete, Refused, Accepted };
  enum class BodyOutcome { Complete, Gone, TooLarge, Malformed };
  // Parses and screens a complete head in the connection's buffer.
  HeadOutcome examine_head(Connection& connection, Response& refusal);
  bool serve_one(std::unique_ptr<Connection>& connection);
  void reading_loop();
  void accept_connections(std::vector<std::unique_ptr<Connection>>& connections);
  static bool close_one_untrusted(std::vector<std::unique_ptr<Connection>>& connections,
                                  std::size_t& from);
  void worker_loop();
  void serve(std::unique_ptr<Connection> connection);
  template <class ReceiveMore>
  BodyOutcome read_body(Connection& connection, ReceiveMore&& receive_more);
  template <class ReceiveMore>
  BodyOutcome read_chunked_body(Connection& connection, ReceiveMore&& receive_more);
  void refuse_body(Connection& connection, BodyOutcome outcome);
  void give_back(std::unique_ptr<Connection> connection);
  void wake();

  Limits m_limits;
  Screen m_screen;
  Handler m_handler;
  int m_listen_fd = -1;
  int m_wake_fd = -1;
  // Held open so that a connection can still be taken and closed when no descriptor is left.
  int m_spare_fd = -1;
  std::atomic<bool> m_stopping{false};
  std::atomic<std::size_t> m_in_flight{0};
  std::atomic<std::size_t> m_open{0};

  std::mutex m_mutex;
  std::condition_variable m_work_ready;
  std::deque<std::unique_ptr<Connection>> m_work;       // accepted requests for the workers
  std::vector<std::unique_ptr<Connection>> m_returned;  // kept-alive connections coming back
  struct Stream {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::list<Stream> m_streams;
  std::vector<std::thread> m_workers;
};

}  // namespace zept::shell::http
