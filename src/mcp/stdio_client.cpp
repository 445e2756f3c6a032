#include "mcp/stdio_client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "base/text.hpp"
#include "mcp/children.hpp"
#include "models/mcp.hpp"

namespace zept::mcp {

namespace {

// The server's result, or its error's message as Plain.
using Reply = Result<json::Value>;

constexpr std::size_t k_queue_room = 64;
constexpr std::size_t k_read_buffer = 8192;
// A longer line is dropped as it is read, never held whole.
constexpr std::size_t k_max_line = 64u * 1024 * 1024;
constexpr const char* k_server_closed = "MCP server closed";
constexpr const char* k_stdin_closed = "MCP stdin closed";

const OperationTexts& stdio_texts() {
  static const OperationTexts texts{
      .list_timeout = "MCP tools/list timed out",
      .list_bad_shape = "MCP tools/list: unexpected response shape",
      .strict_tool_list = false,
      .call_timeout_format = "MCP tool '{}' call timed out",
      .call_failed = "MCP tool returned an error",
      .resource_empty_format = "Resource {} content is empty",
      // A server that never answers would otherwise hold these for ever.
      .resource_limit = std::chrono::seconds(30),
      .list_resources_timeout = "MCP resources/list timed out",
      .read_resource_timeout = "MCP resources/read timed out",
  };
  return texts;
}

}  // namespace

struct StdioMcpClient::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool client_gone = false;   // no more lines will come: the writer drains and ends
  bool writer_ended = false;  // the child's input is closed
  bool output_ended = false;  // the child's output ended: nothing will be answered any more
  std::map<std::uint64_t, Oneshot<Reply>::Sender> pending;

  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    pending.erase(id);
  }
};

namespace {

using Shared = StdioMcpClient::Shared;

// Writes the whole text; false when the pipe is closed or a write takes nothing.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void writer_loop(std::shared_ptr<Shared> shared, int fd) {
  // A server that has gone turns a write into EPIPE; its SIGPIPE must not end the program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (true) {
    std::string line;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(lock, [&] { return !shared->lines.empty() || shared->client_gone; });
      if (shared->lines.empty())
        break;
      line = std::move(shared->lines.front());
      shared->lines.pop_front();
    }
    shared->changed.notify_all();
    line.push_back('\n');
    if (!write_all(fd, line)) {
      const timespec none{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &none);
      break;
    }
  }
  ::close(fd);
  {
    std::lock_guard lock(shared->mutex);
    shared->writer_ended = true;
    shared->lines.clear();
  }
  shared->changed.notify_all();
}

// A message the server sent on its own with an id is a request to us: "ping" is answered with
// an empty result, anything else with "Method not found", so a server that waits is not left
// waiting. Notifications need nothing.
void answer_server_request(Shared& shared, std::string_view line) {
  auto message = json::parse_text(line);
  if (!message || !message->is_object())
    return;
  const json::Value* method = json::find_string_member(*message, "method");
  const json::Value* id = json::find_member(*message, "id");
  if (method == nullptr || id == nullptr || id->is_null())
    return;
  std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":" + json::dump(*id);
  reply += method->get<std::string>() == "ping"
               ? ",\"result\":{}}"
               : ",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}";
  {
    std::lock_guard lock(shared.mutex);
    if (shared.writer_ended || shared.client_gone)
      return;
    shared.lines.push_back(std::move(reply));
  }
  shared.changed.notify_all();
}

void handle_line(Shared& shared, std::string_view line) {
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  // One bad line costs that line only.
  if (!text::is_valid_utf8(line))
    return;
  line = text::trim_unicode(line);
  if (line.empty())
    return;
  auto response = models::read_jsonrpc_response(line);
  if (!response) {
    if (line.find("\"method\"") != std::string_view::npos)
      answer_server_request(shared, line);
    return;
  }
  if (!response->id)
    return;
  std::optional<Oneshot<Reply>::Sender> waiter;
  {
    std::lock_guard lock(shared.mutex);
    auto found = shared.pending.find(*response->id);
    if (found == shared.pending.end())
      return;
    waiter.emplace(std::move(found->second));
    shared.pending.erase(found);
  }
  if (response->error) {
    waiter->send(fail(AppError::plain(std::move(response->error->message))));
  } else {
    waiter->send(response->result ? std::move(*response->result) : json::Value(nullptr));
  }
}

void reader_loop(std::shared_ptr<Shared> shared, int fd) {
  std::array<char, k_read_buffer> buffer{};
  std::string current;
  bool dropping = false;  // inside a line past the bound, until its line feed
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!dropping) {
        if (current.size() + piece.size() > k_max_line) {
          dropping = true;
          current.clear();
          current.shrink_to_fit();
        } else {
          current.append(piece);
        }
      }
      if (end == std::string_view::npos)
        break;
      if (!dropping)
        handle_line(*shared, current);
      current.clear();
      dropping = false;
      chunk.remove_prefix(end + 1);
    }
  }
  if (!dropping && !current.empty())
    handle_line(*shared, current);
  ::close(fd);
  std::map<std::uint64_t, Oneshot<Reply>::Sender> waiting;
  {
    std::lock_guard lock(shared->mutex);
    shared->output_ended = true;
    waiting.swap(shared->pending);
  }
  for (auto& [id, waiter] : waiting)
    waiter.send(fail(AppError::plain(k_server_closed)));
}

}  // namespace

StdioMcpClient::StdioMcpClient(std::string server_name, int pid, std::shared_ptr<Shared> shared)
    : McpClient(std::move(server_name), stdio_texts()), m_pid(pid), m_shared(std::move(shared)) {}

StdioMcpClient::~StdioMcpClient() {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->client_gone = true;
  }
  m_shared->changed.notify_all();
  release_child(m_pid);
}

Result<McpClientHandle> StdioMcpClient::spawn(std::string server_name, const std::string& command,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds handshake_limit) {
  auto child = process::spawn_piped(command, args);
  if (!child)
    return fail(AppError::plain(fmt::format("MCP spawn '{}': {}", command, child.error().text())));
  adopt_child(child->pid);
  auto shared = std::make_shared<Shared>();
  std::thread(writer_loop, shared, child->input).detach();
  std::thread(reader_loop, shared, child->output).detach();
  std::shared_ptr<StdioMcpClient> client(
      new StdioMcpClient(std::move(server_name), child->pid, std::move(shared)));
  // On failure the client goes here, which ends the child.
  ZEPT_TRY(client->initialize(deadline_after(handshake_limit)));
  return McpClientHandle(std::move(client));
}

Result<void> StdioMcpClient::initialize(Deadline deadline) {
  json::Value params = {
      {"capabilities", json::Value::object()},
      {"clientInfo", {{"name", "zept"}, {"version", "0.1.0"}}},
      {"protocolVersion", "2024-11-05"},
  };
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  RequestLimit limit{.time = left, .timeout_text = "MCP handshake timed out"};
  ZEPT_TRY(request("initialize", std::move(params), limit));
  const std::string notification =
      json::to_json_text(models::JsonRpcRequest{.method = "notifications/initialized"});
  auto queued = queue_line(notification, deadline, nullptr);
  if (!queued && Clock::now() >= deadline)
    return fail(AppError::plain("MCP handshake timed out"));
  return queued;
}

Result<void> StdioMcpClient::queue_line(std::string line, std::optional<Deadline> deadline,
                                        CancelToken* cancel) {
  {
    std::unique_lock lock(m_shared->mutex);
    while (m_shared->lines.size() >= k_queue_room && !m_shared->writer_ended) {
      if (cancel != nullptr && cancel->is_cancelled())
        return fail(AppError::cancelled());
      // Short slices, so a cancel is seen while the queue stays full.
      auto slice = deadline_after(std::chrono::milliseconds(50));
      if (deadline && *deadline < slice)
        slice = *deadline;
      m_shared->changed.wait_until(lock, slice);
      if (deadline && Clock::now() >= *deadline)
        return fail(AppError::plain("queue full"));
    }
    if (m_shared->writer_ended)
      return fail(AppError::plain(k_stdin_closed));
    m_shared->lines.push_back(std::move(line));
  }
  m_shared->changed.notify_all();
  return {};
}

Result<json::Value> StdioMcpClient::request(std::string_view method,
                                            std::optional<json::Value> params,
                                            const RequestLimit& limit) {
  const std::uint64_t id = m_next_id.fetch_add(1);
  const std::optional<Deadline> deadline =
      limit.time ? std::optional<Deadline>(deadline_after(*limit.time)) : std::nullopt;
  std::string line = json::to_json_text(
      models::JsonRpcRequest{.id = id, .method = std::string(method), .params = std::move(params)});
  auto [sender, receiver] = Oneshot<Reply>::make();
  {
    std::lock_guard lock(m_shared->mutex);
    // A server whose output has ended answers nothing more: fail now, not at the time limit.
    if (m_shared->output_ended)
      return fail(AppError::plain(k_server_closed));
    // Registered before the line is sent, so the answer cannot overtake it.
    m_shared->pending.emplace(id, std::move(sender));
  }
  if (auto queued = queue_line(std::move(line), deadline, limit.cancel.get()); !queued) {
    m_shared->forget(id);
    if (queued.error().kind() == ErrorKind::Cancelled)
      return fail(std::move(queued).error());
    if (deadline && Clock::now() >= *deadline)
      return fail(AppError::plain(limit.timeout_text));
    return fail(std::move(queued).error());
  }
  auto reply = receiver.wait(limit.cancel.get(), deadline);
  if (reply)
    return std::move(*reply);
  // An abandoned request leaves the table at once; a late answer then finds no one.
  m_shared->forget(id);
  if (limit.cancel != nullptr && limit.cancel->is_cancelled())
    return fail(AppError::cancelled());
  if (deadline && Clock::now() >= *deadline)
    return fail(AppError::plain(limit.timeout_text));
  return fail(AppError::plain("MCP: response channel dropped"));
}

}  // namespace zept::mcp
