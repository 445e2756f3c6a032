#pragma once

// An MCP server reached over HTTP: every request is one POST whose reply (a JSON body, or an
// event stream holding the answer) is read whole. Only http and https addresses are spoken to,
// and no redirect is followed.

#include <atomic>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/client.hpp"

namespace zept::mcp {

class RemoteMcpClient final : public McpClient {
 public:
  // Builds the client and sends the advisory opening request, whose outcome never fails it.
  static Result<McpClientHandle> connect(std::string server_name, std::string url,
                                         std::map<std::string, std::string> headers);

  Result<json::Value> request(std::string_view method, std::optional<json::Value> params,
                              const RequestLimit& limit) override;

 private:
  RemoteMcpClient(std::string server_name, std::string url,
                  std::map<std::string, std::string> headers);
  void open_session();

  struct Reply {
    long status = 0;
    std::optional<std::string> session;
    // The JSON-RPC message of the reply, or why it could not be read.
    Result<std::string> message;
  };
  // One POST of the JSON text. A failure before the reply's head is the client's description.
  Result<Reply> post(std::string_view body, std::uint64_t id,
                     std::optional<std::chrono::milliseconds> limit,
                     const std::shared_ptr<CancelToken>& cancel);

  std::string m_url;
  std::map<std::string, std::string> m_headers;
  std::atomic<std::uint64_t> m_next_id{1};
  mutable std::mutex m_mutex;
  std::string m_endpoint;
  std::optional<std::string> m_session;
};

}  // namespace zept::mcp
