#include "shell/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace zept::shell::http {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view k_log_target = "zept_lib::shell::http_server";
// A refused request's answer is sent, then what the client still sends is read and dropped for a
// moment (up to this much), so that it sees the answer instead of a reset connection.
constexpr std::size_t k_drain_bytes = 1024 * 1024;
constexpr auto k_drain_time = std::chrono::seconds(1);
// A client whose body is refused while it is sending it (a chunked body past the bound) is read
// and dropped until it stops, pauses for `k_drain_time` or this much time has passed: closing
// with its bytes unread would reset the connection, and the reset can cost it the answer.
constexpr auto k_refused_body_drain = std::chrono::seconds(10);
// Connections taken from the listening socket at one turn of the reading loop, so that a flood
// of new connections does not hold up the heads of those already open.
constexpr int k_accepts_per_turn = 256;
// A body that held more than this is handed back to the system when it is dropped.
constexpr std::size_t k_trim_after_bytes = 1024 * 1024;
// How long a worker waits on a kept-alive connection for the next request before it gives the
// connection back to the reading thread.
constexpr auto k_linger = std::chrono::milliseconds(50);

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

void set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void set_transfer_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends everything (blocking sockets) or as much as fits now (non-blocking ones).
bool send_all(int fd, std::string_view bytes, int flags = 0) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Makes room in `to` for `needed` bytes, never more than `bound`. Growing copies the bytes held
// into a new block while the old one is still held, so a body costs twice what it holds at that
// moment: the room doubles while it is at most half the bound, and then goes to the bound in one
// step, so that no step holds more than the bound. The new block is reserved in a string of its
// own: a string's reserve of less than twice its room takes twice its room, which near the
// bound would be a block of twice the bound beside the old one.
void grow_within(std::string& to, std::size_t needed, std::size_t bound) {
  if (needed <= to.capacity())
    return;
  std::size_t room = std::max(needed, to.capacity() * 2);
  if (room > bound / 2)
    room = std::max(bound, needed);
  std::string grown;
  grown.reserve(room);
  grown.append(to);
  to.swap(grown);
}

// Moves the first `count` bytes of `from` to the end of `to`, which never grows beyond `bound`.
void move_front(std::string& from, std::size_t count, std::string& to, std::size_t bound) {
  grow_within(to, to.size() + count, bound);
  to.append(from, 0, count);
  from.erase(0, count);
}

// The status line and the headers, up to the blank line before the body.
std::string encode_head(const Response& response, bool keep_alive) {
  std::string_view phrase = zept::http::reason_phrase(response.status);
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status,
                                phrase.empty() ? std::string_view("Unknown") : phrase);
  if (!response.content_type.empty())
    out += fmt::format("Content-Type: {}\r\n", response.content_type);
  for (const auto& [name, value] : response.headers)
    out += fmt::format("{}: {}\r\n", name, value);
  if (response.stream) {
    out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    return out;
  }
  out += fmt::format("Content-Length: {}\r\n", response.body.size());
  if (!keep_alive)
    out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// Sends the head and then the body from where it lies: a long answer (a list of ten thousand
// projects is 1.7 MB) is not copied behind its head first. The head waits for the body in the
// system (MSG_MORE), so the two still leave as one stream of full packets.
bool send_response(int fd, const Response& response, bool keep_alive) {
  const bool body_follows = !response.stream && !response.body.empty();
  return send_all(fd, encode_head(response, keep_alive), body_follows ? MSG_MORE : 0) &&
         (!body_follows || send_all(fd, response.body));
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header fields that a request may carry once only: two of them (which intermediaries could read
// apart) make the request malformed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_single_headers{{
    {"host", "Host"},
    {"origin", "Origin"},
    {"content-length", "Content-Length"},
}};

// Parses the head: the request line and the header lines, each ending in CRLF (the blank line
// that ends the head left out). False when it is not a well-formed HTTP/1.x head.
bool parse_head(std::string_view head, Request& request, bool& keep_alive) {
  if (!head.ends_with("\r\n"))
    return false;
  auto lines = text::split(head, '\n');
  lines.pop_back();  // the empty text after the last line feed
  if (lines.empty())
    return false;
  for (auto& line : lines) {
    if (!line.ends_with('\r'))
      return false;
    line.remove_suffix(1);
  }
  auto parts = text::split(lines[0], ' ');
  if (parts.size() != 3 || parts[0].empty() || !std::ranges::all_of(parts[0], is_token_char) ||
      !parts[1].starts_with('/')) {
    return false;
  }
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
    return false;
  request.method = parts[0];
  auto target = parts[1];
  auto question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string_view::npos ? "" : target.substr(question + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    auto colon = line.find(':');
    // A folded line (leading white space) is obsolete and refused, as is a name with spaces.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::ranges::all_of(line.substr(0, colon), is_token_char)) {
      return false;
    }
    request.headers.emplace_back(text::to_lower_ascii(line.substr(0, colon)),
                                 std::string(text::trim(line.substr(colon + 1))));
  }
  auto connection = request.header("connection");
  std::string option = connection ? text::to_lower_ascii(*connection) : "";
  keep_alive = parts[2] == "HTTP/1.1" ? !text::contains(option, "close")
                                      : text::contains(option, "keep-alive");
  return true;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

const std::string* Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  for (auto pair : text::split(query, '&')) {
    auto equals = pair.find('=');
    if (percent_decode(pair.substr(0, equals), true) != name)
      continue;
    return equals == std::string_view::npos ? std::string()
                                            : percent_decode(pair.substr(equals + 1), true);
  }
  return std::nullopt;
}

Response Response::text(int status, std::string body) {
  Response response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(body);
  return response;
}

struct Server::Connection {
  enum class State { Idle, Head, Draining };

  Connection(int socket, std::atomic<std::size_t>& open_count)
      : fd(socket), opened(Clock::now()), open(open_count) {
    ++open;
  }
  ~Connection() {
    if (fd >= 0)
      ::close(fd);
    --open;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  Clock::time_point opened;
  std::atomic<std::size_t>& open;
  // A head of this connection has passed the screen: its client has the token.
  bool trusted = false;
  std::string buffer;  // bytes received and not yet used
  State state = State::Idle;
  Clock::time_point deadline;
  std::size_t drained = 0;
  Request request;
  std::size_t body_length = 0;
  bool keep_alive = true;
  bool expects_continue = false;
  bool chunked = false;
};

Server::Server(Limits limits) : m_limits(limits) {
  m_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

Server::~Server() {
  stop();
  if (m_listen_fd >= 0)
    ::close(m_listen_fd);
  if (m_wake_fd >= 0)
    ::close(m_wake_fd);
  if (m_spare_fd >= 0)
    ::close(m_spare_fd);
}

Result<int> Server::bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return fail(AppError::from_errno(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = errno;
    ::close(fd);
    return fail(
        AppError::plain(fmt::format("cannot listen on 127.0.0.1: {}", std::strerror(error))));
  }
  m_listen_fd = fd;
  return static_cast<int>(ntohs(address.sin_port));
}

void Server::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(m_wake_fd, &one, sizeof one);
}

void Server::stop() {
  m_stopping = true;
  wake();
  m_work_ready.notify_all();
}

void Server::run(Screen screen, Handler handler) {
  m_screen = std::move(screen);
  m_handler = std::move(handler);
  for (std::size_t i = 0; i < m_limits.workers; ++i)
    m_workers.emplace_back([this] { worker_loop(); });
  reading_loop();
  m_work_ready.notify_all();
  for (auto& worker : m_workers)
    worker.join();
  m_workers.clear();
  // Streams end when their source closes (the bridge closes its hub when it stops).
  std::list<Stream> streams;
  {
    std::lock_guard lock(m_mutex);
    streams.swap(m_streams);
  }
  for (auto& stream : streams)
    stream.thread.join();
}

Server::HeadOutcome Server::examine_head(Connection& c, Response& refusal) {
  auto refuse = [&](Response response) {
    refusal = std::move(response);
    return HeadOutcome::Refused;
  };
  auto end = c.buffer.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (c.buffer.size() > m_limits.max_head_bytes) {
      return refuse(Response::text(431, "the request's headers are too large"));
    }
    return HeadOutcome::Incomplete;
  }
  if (end + 4 > m_limits.max_head_bytes) {
    return refuse(Response::text(431, "the request's headers are too large"));
  }
  c.request = Request{};
  if (!parse_head(std::string_view(c.buffer).substr(0, end + 2), c.request, c.keep_alive)) {
    return refuse(Response::text(400, "malformed request"));
  }
  c.buffer.erase(0, end + 4);
  for (auto [name, shown] : k_single_headers) {
    if (std::ranges::count(c.request.headers, name, [](const auto& h) { return h.first; }) > 1) {
      return refuse(
          Response::text(400, fmt::format("malformed request: more than one {} header", shown)));
    }
  }
  if (auto refused = m_screen(c.request))
    return refuse(std::move(*refused));
  c.trusted = true;
  c.chunked = false;
  if (auto coding = c.request.header("transfer-encoding")) {
    if (text::to_lower_ascii(*coding) != "chunked" || c.request.header("content-length")) {
      return refuse(Response::text(501, "unsupported Transfer-Encoding"));
    }
    c.chunked = true;
  }
  c.body_length = 0;
  if (auto length = c.request.header("content-length")) {
    auto [end_ptr, error] =
        std::from_chars(length->data(), length->data() + length->size(), c.body_length);
    if (error != std::errc() || end_ptr != length->data() + length->size()) {
      return refuse(Response::text(400, "malformed Content-Length"));
    }
  }
  if (c.body_length > m_limits.max_body_bytes) {
    return refuse(Response::text(
        413, fmt::format("the request body is larger than {} bytes", m_limits.max_body_bytes)));
  }
  auto expect = c.request.header("expect");
  c.expects_continue = expect != nullptr && text::to_lower_ascii(*expect) == "100-continue";
  return HeadOutcome::Accepted;
}

void Server::reading_loop() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> polled;
  std::vector<char> chunk(64 * 1024);

  auto refuse = [&](Connection& c, Response response) {
    response.headers.emplace_back("Connection", "close");
    set_blocking(c.fd, false);
    send_response(c.fd, response, false);
    ::shutdown(c.fd, SHUT_WR);
    c.buffer.clear();
    c.state = Connection::State::Draining;
    c.deadline = Clock::now() + k_drain_time;
  };

  // Looks for a complete head in the connection's buffer and, when there is one, refuses the
  // request or hands it to a worker (returns true: the connection left this thread).
  auto take_head = [&](std::unique_ptr<Connection>& c) -> bool {
    if (c->state == Connection::State::Draining)
      return false;
    if (c->state == Connection::State::Idle && !c->buffer.empty()) {
      c->state = Connection::State::Head;
      c->deadline = Clock::now() + m_limits.head_deadline;
    }
    Response refusal;
    switch (examine_head(*c, refusal)) {
      case HeadOutcome::Incomplete:
        return false;
      case HeadOutcome::Refused:
        refuse(*c, std::move(refusal));
        return false;
      case HeadOutcome::Accepted:
        break;
    }
    ++m_in_flight;
    {
      std::lock_guard lock(m_mutex);
      m_work.push_back(std::move(c));
    }
    m_work_ready.notify_one();
    return true;
  };

  while (!m_stopping) {
    // Connections that a worker gives back wait for their next request here.
    std::vector<std::unique_ptr<Connection>> returned;
    {
      std::lock_guard lock(m_mutex);
      returned.swap(m_returned);
    }
    for (auto& c : returned) {
      c->state = Connection::State::Idle;
      c->deadline = Clock::now() + m_limits.idle_timeout;
      if (!take_head(c))
        connections.push_back(std::move(c));
    }
    std::erase_if(connections, [](const auto& c) { return c == nullptr; });

    auto now = Clock::now();
    auto next_deadline = now + std::chrono::seconds(60);
    polled.clear();
    polled.push_back({m_listen_fd, POLLIN, 0});
    polled.push_back({m_wake_fd, POLLIN, 0});
    for (auto& c : connections) {
      polled.push_back({c->fd, POLLIN, 0});
      next_deadline = std::min(next_deadline, c->deadline);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - now).count();
    int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait, 0) + 1));
    if (ready < 0 && errno != EINTR) {
      log::warn(k_log_target, "poll failed: {}", std::strerror(errno));
      break;
    }
    if (m_stopping)
      break;
    if (polled[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(m_wake_fd, &count, sizeof count);
    }
    // The entries after the first two follow `connections` in order; connections accepted now
    // are appended after them.
    for (std::size_t i = 2; i < polled.size(); ++i) {
      auto& c = connections[i - 2];
      if (polled[i].revents == 0)
        continue;
      ssize_t got = ::recv(c->fd, chunk.data(), chunk.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        continue;
      if (got <= 0) {
        c.reset();
        continue;
      }
      if (c->state == Connection::State::Draining) {
        c->drained += static_cast<std::size_t>(got);
        if (c->drained > k_drain_bytes)
          c.reset();
        continue;
      }
      c->buffer.append(chunk.data(), static_cast<std::size_t>(got));
      if (take_head(c))
        c.reset();
    }
    if (polled[0].revents != 0)
      accept_connections(connections);
    now = Clock::now();
    for (auto& c : connections) {
      if (c == nullptr || now < c->deadline)
        continue;
      if (c->state == Connection::State::Head) {
        refuse(*c, Response::text(408, "the request's headers did not arrive in time"));
        c->deadline = now + k_drain_time;
      } else {
        c.reset();
      }
    }
    std::erase_if(connections, [](const auto& c) { return c == nullptr; });
  }
  // Stopping: connections that wait for a request are closed; requests being served finish.
}

// Closes one connection to make room for a new one: the first, and so the oldest, that has
// been refused or has never sent a head that passed the screen. Connections of clients that have
// the token stay. False when there is none to close.
bool Server::close_one_untrusted(std::vector<std::unique_ptr<Connection>>& connections,
                                 std::size_t& from) {
  for (; from < connections.size(); ++from) {
    auto& c = connections[from];
    if (c != nullptr && (!c->trusted || c->state == Connection::State::Draining)) {
      c.reset();
      return true;
    }
  }
  return false;
}

void Server::accept_connections(std::vector<std::unique_ptr<Connection>>& connections) {
  std::size_t close_from = 0;
  for (int turn = 0; turn < k_accepts_per_turn; ++turn) {
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno != EMFILE && errno != ENFILE)
        return;  // none waiting
      if (close_one_untrusted(connections, close_from))
        continue;
      // No descriptor left and nothing to close: the spare one takes the connection, which is
      // closed at once, so that it does not stay queued and keep waking the loop.
      if (m_spare_fd >= 0) {
        ::close(m_spare_fd);
        int taken = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken >= 0)
          ::close(taken);
        m_spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
      return;
    }
    if (m_open >= m_limits.max_connections && !close_one_untrusted(connections, close_from)) {
      ::close(fd);  // every connection belongs to a client with the token
      continue;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Connection>(fd, m_open);
    c->deadline = Clock::now() + m_limits.head_deadline;
    connections.push_back(std::move(c));
  }
}

void Server::worker_loop() {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(m_mutex);
      m_work_ready.wait(lock, [&] { return !m_work.empty() || m_stopping; });
      if (m_work.empty())
        return;  // stopping, and nothing left to serve
      connection = std::move(m_work.front());
      m_work.pop_front();
    }
    serve(std::move(connection));
    --m_in_flight;
  }
}

namespace {

// The chunked body of a stream.
class ChunkedSink final : public StreamSink {
 public:
  explicit ChunkedSink(int fd) : m_fd(fd) {}
  bool write(std::string_view bytes) override {
    if (bytes.empty())
      return true;
    std::string chunk = fmt::format("{:x}\r\n", bytes.size());
    chunk += bytes;
    chunk += "\r\n";
    return send_all(m_fd, chunk);
  }

 private:
  int m_fd;
};

}  // namespace

// Moves a body of its announced length from the connection's buffer into the request, receiving
// more as needed. The bytes move as they arrive, so the buffer never holds the whole body too.
template <class ReceiveMore>
Server::BodyOutcome Server::read_body(Connection& c, ReceiveMore&& receive_more) {
  if (c.chunked)
    return read_chunked_body(c, receive_more);
  while (c.request.body.size() < c.body_length) {
    if (c.buffer.empty() && !receive_more())
      return BodyOutcome::Gone;
    move_front(c.buffer, std::min(c.body_length - c.request.body.size(), c.buffer.size()),
               c.request.body, c.body_length);
  }
  return BodyOutcome::Complete;
}

// The same for a chunked body, whose length is known only at its end: it is refused as too large
// as soon as a chunk would take it past the bound.
template <class ReceiveMore>
Server::BodyOutcome Server::read_chunked_body(Connection& c, ReceiveMore&& receive_more) {
  std::string line;
  auto take_line = [&] {
    std::size_t end;
    while ((end = c.buffer.find("\r\n")) == std::string::npos) {
      if (c.buffer.size() > m_limits.max_head_bytes)
        return BodyOutcome::Malformed;
      if (!receive_more())
        return BodyOutcome::Gone;
    }
    line = c.buffer.substr(0, end);
    c.buffer.erase(0, end + 2);
    return BodyOutcome::Complete;
  };
  for (;;) {
    if (auto taken = take_line(); taken != BodyOutcome::Complete)
      return taken;
    std::size_t size = 0;
    auto digits = line.substr(0, line.find(';'));
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (error == std::errc::result_out_of_range)
      return BodyOutcome::TooLarge;
    if (error != std::errc() || end == digits.data())
      return BodyOutcome::Malformed;
    if (size > m_limits.max_body_bytes - c.request.body.size())
      return BodyOutcome::TooLarge;
    if (size == 0)
      break;
    while (size > 0) {
      if (c.buffer.empty() && !receive_more())
        return BodyOutcome::Gone;
      auto taken = std::min(size, c.buffer.size());
      move_front(c.buffer, taken, c.request.body, m_limits.max_body_bytes);
      size -= taken;
    }
    while (c.buffer.size() < 2) {
      if (!receive_more())
        return BodyOutcome::Gone;
    }
    if (c.buffer.compare(0, 2, "\r\n") != 0)
      return BodyOutcome::Malformed;
    c.buffer.erase(0, 2);
  }
  // Trailer lines, up to the blank line that ends the body.
  do {
    if (auto taken = take_line(); taken != BodyOutcome::Complete)
      return taken;
  } while (!line.empty());
  return BodyOutcome::Complete;
}

// A body that is not served: its memory goes back to the system at once (a large one would
// otherwise stay with the allocator), and a client that is still sending learns why.
void Server::refuse_body(Connection& c, BodyOutcome outcome) {
  bool large = c.request.body.capacity() + c.buffer.capacity() > k_trim_after_bytes;
  std::string().swap(c.request.body);
  std::string().swap(c.buffer);
  if (large)
    ::malloc_trim(0);
  if (outcome == BodyOutcome::Gone)
    return;
  auto answer = outcome == BodyOutcome::TooLarge
                    ? Response::text(413, fmt::format("the request body is larger than {} bytes",
                                                      m_limits.max_body_bytes))
                    : Response::text(400, "malformed chunked body");
  if (!send_response(c.fd, answer, false))
    return;
  ::shutdown(c.fd, SHUT_WR);
  auto until = Clock::now() + k_refused_body_drain;
  char dropped[64 * 1024];
  while (!m_stopping) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0)
      break;
    pollfd polled{c.fd, POLLIN, 0};
    auto pause = std::min<long>(left.count(), std::chrono::milliseconds(k_drain_time).count());
    if (::poll(&polled, 1, static_cast<int>(pause)) <= 0)
      break;
    if (::recv(c.fd, dropped, sizeof dropped, 0) <= 0)
      break;
  }
}

void Server::serve(std::unique_ptr<Connection> c) {
  set_blocking(c->fd, true);
  set_transfer_timeout(c->fd, m_limits.transfer_timeout);
  while (serve_one(c)) {
    // A client on a kept-alive connection usually sends its next request at once; waiting for it
    // here a moment saves the hand-over to the reading thread and back. Only a connection whose
    // last request was accepted gets this, and not for long.
    auto until = Clock::now() + k_linger;
    Response refusal;
    HeadOutcome outcome;
    while ((outcome = examine_head(*c, refusal)) == HeadOutcome::Incomplete) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd polled{c->fd, POLLIN, 0};
      if (m_stopping || left.count() <= 0 ||
          ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
        if (!m_stopping)
          give_back(std::move(c));
        return;
      }
      char chunk[16 * 1024];
      ssize_t got = ::recv(c->fd, chunk, sizeof chunk, 0);
      if (got <= 0)
        return;
      c->buffer.append(chunk, static_cast<std::size_t>(got));
    }
    if (outcome == HeadOutcome::Refused) {
      refusal.headers.emplace_back("Connection", "close");
      send_response(c->fd, refusal, false);
      return;
    }
  }
}

// Reads the body of the accepted request, answers it, and says whether the connection stays for
// another request on this worker (false: it was closed, handed to a stream, or given back).
bool Server::serve_one(std::unique_ptr<Connection>& c) {
  bool body_waits = c->chunked ? c->buffer.empty() : c->buffer.size() < c->body_length;
  if (c->expects_continue && body_waits && !send_all(c->fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  std::vector<char> chunk(64 * 1024);
  auto receive_more = [&] {
    ssize_t got;
    do {
      got = ::recv(c->fd, chunk.data(), chunk.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
      return false;  // the client went away or paused too long
    c->buffer.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
  };
  if (auto outcome = read_body(*c, receive_more); outcome != BodyOutcome::Complete) {
    refuse_body(*c, outcome);
    return false;
  }

  Response response;
  try {
    response = m_handler(c->request);
  } catch (const std::exception& error) {
    log::warn(k_log_target, "a request failed: {}", error.what());
    response = Response::text(500, "internal error");
  }
  bool keep_alive = c->keep_alive && !m_stopping && !response.stream;
  if (!send_response(c->fd, response, keep_alive))
    return false;
  if (response.stream) {
    std::lock_guard lock(m_mutex);
    if (m_stopping)
      return false;
    // Streams that have ended are joined here, so that a long session does not pile them up.
    std::erase_if(m_streams, [](Stream& s) {
      if (!s.ended->load())
        return false;
      s.thread.join();
      return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([c = std::move(c), stream = std::move(response.stream), ended]() mutable {
      // A reader that stops reading is found out by the pause limit of its socket.
      ChunkedSink sink(c->fd);
      stream(sink);
      send_all(c->fd, "0\r\n\r\n");
      c.reset();
      *ended = true;
    });
    m_streams.push_back({std::move(thread), std::move(ended)});
    return false;
  }
  return keep_alive;
}

void Server::give_back(std::unique_ptr<Connection> connection) {
  set_blocking(connection->fd, false);
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping)
      return;
    m_returned.push_back(std::move(connection));
  }
  wake();
}

}  // namespace zept::shell::http
