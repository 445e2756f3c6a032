#pragma once

// A fake model service on a loopback address, answering with recorded responses byte for byte:
// the response head, then each body chunk as written by the service (with its pauses, its line
// ends and its lines split across chunks), then the end of the body as the recording says:
// finished, held open, or cut in the middle of a chunked body. Every request is logged with its
// method, path, headers and body for the test to compare.
//
// Responses are served in order, one per request; the last one repeats. The same server runs
// inside the test program and, as the `fake_model_server` program, beside other clients (the
// official SDK, or inside a network namespace).

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zept::testing_support {

struct FakeChunk {
  std::string bytes;
  // Waited before the chunk is written.
  std::chrono::milliseconds pause{0};
  // The chunk is written only once the test releases the gate (or after a generous deadline).
  bool gated = false;
};

struct FakeResponse {
  enum class End { Finish, Hold, Cut };

  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;
  // A whole body, sent with its length; otherwise the chunks, sent chunked.
  std::optional<std::string> body;
  std::vector<FakeChunk> chunks;
  End end = End::Finish;
  // Each chunk written one byte at a time.
  bool trickle = false;
  // Waited before the response head is written (a slow or hanging server).
  std::chrono::milliseconds head_pause{0};

  static FakeResponse json(int status, std::string reason, std::string body);
  // Reads {"status", "reason", "headers", "body" | "chunks": [{"bytes", "pauseMs", "gated"}],
  // "end": "finish" | "hold" | "cut", "trickle"}.
  static FakeResponse from_json(const nlohmann::json& value);
};

struct LoggedRequest {
  std::string method;
  std::string path;
  // Names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
  // When the whole request had arrived.
  std::chrono::steady_clock::time_point received{};

  nlohmann::json to_json() const;
};

class FakeModelServer {
 public:
  explicit FakeModelServer(std::vector<FakeResponse> responses,
                           const std::string& address = "127.0.0.1");
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return m_port; }
  std::string root() const;

  std::vector<LoggedRequest> requests() const;
  // Hands the requests logged so far to `look` under the server's lock, without copying them, and
  // answers what it answers: for a caller that looks often at a long log. `look` must not call
  // the server.
  template <class Look>
  decltype(auto) with_requests(Look&& look) const {
    std::lock_guard lock(m_mutex);
    return std::forward<Look>(look)(static_cast<const std::vector<LoggedRequest>&>(m_requests));
  }
  int connections() const { return m_connections.load(); }
  // Waits until that many requests arrived; false after the deadline.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const;
  // How many body chunks have been written so far, over all responses.
  int chunks_written() const { return m_chunks_written.load(); }
  // Waits until that many body chunks have been written (and counted); false after the deadline.
  // The count moves only after the client may already have read the chunk, so a test that saw
  // the chunk arrive waits here before it looks at the count.
  bool wait_for_chunks(int count, std::chrono::milliseconds deadline) const;
  // Waits until that many chunked bodies have been written to their end, the closing chunk
  // included; false after the deadline.
  bool wait_for_ended_bodies(int count, std::chrono::milliseconds deadline) const;
  // Lets gated chunks go.
  void release();
  // Requests whose JSON body names this "model" are answered from this script instead, one
  // response per request in order, the last one repeating.
  void script(const std::string& model, std::vector<FakeResponse> responses);
  // When the writing of each body chunk began, over all responses, in order.
  std::vector<std::chrono::steady_clock::time_point> chunk_times() const;
  // Called for every logged request and accepted connection (the program prints them).
  void on_log(std::function<void(const nlohmann::json&)> log) { m_log = std::move(log); }

 private:
  void accept_loop();
  void serve(int socket);
  bool send_response(int socket, const FakeResponse& response);
  bool wait_released();
  // Waits, but gives up when the server stops.
  bool pause(std::chrono::milliseconds delay);

  std::vector<FakeResponse> m_responses;
  std::string m_address;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_acceptor;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_chunks_written{0};
  std::atomic<int> m_bodies_ended{0};
  std::function<void(const nlohmann::json&)> m_log;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<LoggedRequest> m_requests;
  std::size_t m_next_response = 0;
  bool m_released = false;
  std::map<std::string, std::vector<FakeResponse>> m_scripts;
  std::map<std::string, std::size_t> m_script_next;
  std::vector<std::chrono::steady_clock::time_point> m_chunk_times;
  std::vector<int> m_sockets;
  std::vector<std::thread> m_workers;
};

// The responses of a fixture file: {"responses": [...]} or one response object.
std::vector<FakeResponse> load_fake_responses(const std::filesystem::path& fixture);

}  // namespace zept::testing_support
