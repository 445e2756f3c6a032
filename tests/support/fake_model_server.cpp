#include "support/fake_model_server.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zept::testing_support {

namespace {

// Gated chunks go at the latest after this, so a test that forgets to release still ends.
constexpr std::chrono::seconds k_gate_deadline{60};

bool write_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The body's top-level "model", read without building the document: a run's request carries
// its whole history, and the server answers faster than any real one, so what it does before
// answering shows in the run's measured time. A body that is not JSON has none.
class TopLevelModel final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string model;

  bool key(string_t& name) override {
    m_is_model = m_depth == 1 && name == "model";
    return true;
  }
  bool string(string_t& text) override {
    if (m_is_model && m_depth == 1)
      model = text;
    return value();
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    model.clear();
    return false;
  }

 private:
  bool open() {
    m_is_model = false;
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }
  bool value() {
    m_is_model = false;
    return true;
  }

  int m_depth = 0;
  bool m_is_model = false;
};

std::string lower(std::string text) {
  for (auto& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string chunk_frame(std::string_view bytes) {
  std::ostringstream frame;
  frame << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  return frame.str();
}

}  // namespace

FakeResponse FakeResponse::json(int status, std::string reason, std::string body) {
  FakeResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = {"Content-Type: application/json"};
  response.body = std::move(body);
  return response;
}

FakeResponse FakeResponse::from_json(const nlohmann::json& value) {
  FakeResponse response;
  response.status = value.value("status", 200);
  response.reason = value.value("reason", std::string("OK"));
  if (value.contains("headers")) {
    response.headers = value.at("headers").get<std::vector<std::string>>();
  }
  if (value.contains("body")) {
    const auto& body = value.at("body");
    response.body = body.is_string() ? body.get<std::string>() : body.dump();
  }
  for (const auto& chunk : value.value("chunks", nlohmann::json::array())) {
    response.chunks.push_back(FakeChunk{
        .bytes = chunk.at("bytes").get<std::string>(),
        .pause = std::chrono::milliseconds(chunk.value("pauseMs", 0)),
        .gated = chunk.value("gated", false),
    });
  }
  std::string end = value.value("end", std::string("finish"));
  response.end = end == "hold" ? End::Hold : end == "cut" ? End::Cut : End::Finish;
  response.trickle = value.value("trickle", false);
  response.head_pause = std::chrono::milliseconds(value.value("headPauseMs", 0));
  return response;
}

nlohmann::json LoggedRequest::to_json() const {
  return {{"method", method}, {"path", path}, {"headers", headers}, {"body", body}};
}

std::vector<FakeResponse> load_fake_responses(const std::filesystem::path& fixture) {
  std::ifstream in(fixture);
  if (!in)
    throw std::runtime_error("cannot read " + fixture.string());
  auto value = nlohmann::json::parse(in);
  std::vector<FakeResponse> responses;
  if (value.contains("responses")) {
    for (const auto& one : value.at("responses"))
      responses.push_back(FakeResponse::from_json(one));
  } else {
    responses.push_back(FakeResponse::from_json(value));
  }
  return responses;
}

FakeModelServer::FakeModelServer(std::vector<FakeResponse> responses, const std::string& address)
    : m_responses(std::move(responses)), m_address(address) {
  m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A receive window that takes a long conversation's request whole, as a server's tuned
  // window comes to: with the initial one a body past a few tens of kilobytes waits in the
  // client until the server has read the first part, and that wait would count as the client's.
  int window = 4 << 20;
  ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = 0;
  if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      ::bind(m_listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(m_listener, 64) != 0) {
    ::close(m_listener);
    throw std::runtime_error("the fake model server cannot listen on " + address + ": " +
                             std::strerror(errno));
  }
  socklen_t length = sizeof bound;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length);
  m_port = ntohs(bound.sin_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

FakeModelServer::~FakeModelServer() {
  m_stopping = true;
  release();
  ::shutdown(m_listener, SHUT_RDWR);
  ::close(m_listener);
  m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    for (int socket : m_sockets)
      ::shutdown(socket, SHUT_RDWR);
    workers = std::move(m_workers);
  }
  for (auto& worker : workers)
    worker.join();
}

std::string FakeModelServer::root() const {
  return "http://" + m_address + ":" + std::to_string(m_port);
}

std::vector<LoggedRequest> FakeModelServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

bool FakeModelServer::wait_for_requests(std::size_t count,
                                        std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

bool FakeModelServer::wait_for_chunks(int count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, deadline, [&] { return m_chunks_written.load() >= count; });
}

bool FakeModelServer::wait_for_ended_bodies(int count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, deadline, [&] { return m_bodies_ended.load() >= count; });
}

void FakeModelServer::release() {
  {
    std::lock_guard lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
}

void FakeModelServer::script(const std::string& model, std::vector<FakeResponse> responses) {
  std::lock_guard lock(m_mutex);
  m_scripts[model] = std::move(responses);
  m_script_next[model] = 0;
}

std::vector<std::chrono::steady_clock::time_point> FakeModelServer::chunk_times() const {
  std::lock_guard lock(m_mutex);
  return m_chunk_times;
}

bool FakeModelServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(m_mutex);
  return !m_changed.wait_for(lock, delay, [&] { return m_stopping.load(); });
}

bool FakeModelServer::wait_released() {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, k_gate_deadline, [&] { return m_released || m_stopping.load(); });
  return !m_stopping.load();
}

void FakeModelServer::accept_loop() {
  while (!m_stopping) {
    int socket = ::accept(m_listener, nullptr, nullptr);
    if (socket < 0) {
      if (m_stopping)
        return;
      continue;
    }
    // Each piece of a streamed answer leaves at once, as from a streaming server; without this
    // a piece written while the last is unacknowledged waits for the client's delayed ACK on a
    // connection that carries a second request.
    int no_delay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    ++m_connections;
    if (m_log)
      m_log({{"event", "connection"}});
    std::lock_guard lock(m_mutex);
    m_sockets.push_back(socket);
    m_workers.emplace_back([this, socket] { serve(socket); });
  }
}

void FakeModelServer::serve(int socket) {
  std::string buffer;
  char block[16384];
  bool open = true;
  while (open && !m_stopping) {
    // The head of the request.
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(socket, block, sizeof block, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(block, static_cast<std::size_t>(n));
    }
    if (!open)
      break;
    LoggedRequest request;
    std::istringstream head(buffer.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream request_line(line);
    request_line >> request.method >> request.path;
    std::size_t length = 0;
    while (std::getline(head, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = trim(line.substr(colon + 1));
      if (name == "content-length")
        length = std::stoul(value);
      request.headers[name] = value;
    }
    buffer.erase(0, head_end + 4);
    // The body is read into the connection's own buffer, whose room stays from one request to
    // the next, each read asking for all that is missing but never past the body: the time until
    // `received` is the client's sending, not this server's reading into fresh memory. The
    // request's copy is made after.
    if (const std::size_t held = buffer.size(); held < length) {
      buffer.resize(length);
      for (std::size_t got = held; got < length;) {
        ssize_t n = ::recv(socket, buffer.data() + got, length - got, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        got += static_cast<std::size_t>(n);
      }
    }
    if (!open)
      break;
    request.received = std::chrono::steady_clock::now();
    request.body.assign(buffer, 0, length);
    buffer.erase(0, length);

    TopLevelModel found;
    nlohmann::json::sax_parse(request.body, &found);
    const std::string model = std::move(found.model);
    // The log takes the request itself; what the program prints is made from it first.
    std::optional<nlohmann::json> logged;
    if (m_log) {
      logged = request.to_json();
      (*logged)["event"] = "request";
    }
    const FakeResponse* response;
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(std::move(request));
      if (auto scripted = m_scripts.find(model);
          scripted != m_scripts.end() && !scripted->second.empty()) {
        auto& next = m_script_next[model];
        response = &scripted->second[std::min(next, scripted->second.size() - 1)];
        ++next;
      } else {
        std::size_t index = std::min(m_next_response, m_responses.size() - 1);
        ++m_next_response;
        response = &m_responses[index];
      }
    }
    m_changed.notify_all();
    if (logged)
      m_log(*logged);
    open = send_response(socket, *response);
  }
  ::shutdown(socket, SHUT_RDWR);
  std::lock_guard lock(m_mutex);
  m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
  ::close(socket);
}

bool FakeModelServer::send_response(int socket, const FakeResponse& response) {
  if (response.head_pause.count() > 0 && !pause(response.head_pause))
    return false;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& header : response.headers)
    head += header + "\r\n";
  if (response.body) {
    head += "Content-Length: " + std::to_string(response.body->size()) + "\r\n\r\n";
    return write_all(socket, head + *response.body);
  }
  head += "Transfer-Encoding: chunked\r\n\r\n";
  if (!write_all(socket, head))
    return false;
  constexpr std::string_view k_last_chunk = "0\r\n\r\n";
  // A finished body's last piece leaves with the closing chunk in one write, as a streaming
  // server's final flush sends them: written apart, the closing chunk would wait for this thread
  // to run again, which on a busy machine comes after the client's next request.
  bool closed = false;
  for (const auto& chunk : response.chunks) {
    if (chunk.gated && !wait_released())
      return false;
    if (chunk.pause.count() > 0 && !pause(chunk.pause))
      return false;
    // Taken before the write: the write wakes the client, which may run on this thread's CPU
    // before the write returns, and an instant taken after it would then count the client's
    // reply as part of the write.
    const auto writing = std::chrono::steady_clock::now();
    if (response.trickle) {
      for (char c : chunk.bytes) {
        if (!write_all(socket, chunk_frame(std::string_view(&c, 1))))
          return false;
      }
    } else if (&chunk == &response.chunks.back() && response.end == FakeResponse::End::Finish) {
      closed = true;
      if (!write_all(socket, chunk_frame(chunk.bytes) + std::string(k_last_chunk)))
        return false;
    } else if (!write_all(socket, chunk_frame(chunk.bytes))) {
      return false;
    }
    {
      std::lock_guard lock(m_mutex);
      m_chunk_times.push_back(writing);
      ++m_chunks_written;
    }
    m_changed.notify_all();
  }
  switch (response.end) {
    case FakeResponse::End::Finish: {
      if (!closed && !write_all(socket, k_last_chunk))
        return false;
      // Counted once the client has taken every byte in (nothing left unacknowledged), so that a
      // test waiting for the end knows it is in the client's socket, not still on its way.
      int left = 0;
      while (!m_stopping && ::ioctl(socket, SIOCOUTQ, &left) == 0 && left > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      {
        std::lock_guard lock(m_mutex);
        ++m_bodies_ended;
      }
      m_changed.notify_all();
      return true;
    }
    case FakeResponse::End::Cut:
      // Half a chunk, then the connection goes: a body cut in the middle.
      write_all(socket, "40\r\ndata: {\"cho");
      return false;
    case FakeResponse::End::Hold: {
      // The body stays open until the client goes or the server stops.
      pollfd watch{socket, POLLIN, 0};
      while (!m_stopping) {
        if (::poll(&watch, 1, 200) > 0) {
          char sink[512];
          if (::recv(socket, sink, sizeof sink, 0) <= 0)
            break;
        }
      }
      return false;
    }
  }
  return false;
}

}  // namespace zept::testing_support
