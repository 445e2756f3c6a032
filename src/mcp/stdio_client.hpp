#pragma once

// An MCP server run as a child process that reads one JSON-RPC message per line on its standard
// input and writes one per line on its standard output. A writer thread owns the input, a reader
// thread the output; requests wait for their answers in a table keyed by id, so any number of
// them can be under way at once.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mcp/client.hpp"

namespace zept::tools::mcp {

// How long a server has to answer the opening exchange.
inline constexpr std::chrono::milliseconds k_handshake_limit = std::chrono::seconds(5);

class StdioMcpClient final : public McpClient {
 public:
  // Starts the program (looked up on PATH, no shell), then the opening exchange within the limit
  // (tests on a loaded machine give a server more time to start).
  static Result<McpClientHandle> spawn(std::string server_name, const std::string& command,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds handshake_limit = k_handshake_limit);
  ~StdioMcpClient() override;
  StdioMcpClient(const StdioMcpClient&) = delete;
  StdioMcpClient& operator=(const StdioMcpClient&) = delete;

  Result<json::Value> request(std::string_view method, std::optional<json::Value> params,
                              const RequestLimit& limit) override;

  struct Shared;

 private:
  StdioMcpClient(std::string server_name, int pid, std::shared_ptr<Shared> shared);
  // "initialize", then the "notifications/initialized" notification, before the deadline.
  Result<void> initialize(Deadline deadline);
  // Queues one line for the writer, waiting for room while 64 lines are queued.
  Result<void> queue_line(std::string line, std::optional<Deadline> deadline, CancelToken* cancel);

  int m_pid;
  std::shared_ptr<Shared> m_shared;
  std::atomic<std::uint64_t> m_next_id{1};
};

}  // namespace zept::tools::mcp
