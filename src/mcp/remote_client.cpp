/*
 * Carries MCP requests over HTTP, one POST for each. connect() builds the client and runs
 * open_session() before handing it out, so that a session id given by the server goes with later
 * requests. request() numbers a message, passes it to post(), and turns the status, body and
 * JSON-RPC answer into a result or an error text. post() copies the endpoint and session under
 * m_mutex and does its network work without the lock; the id counter is atomic and the configured
 * headers are not changed after construction.
 */
#include "mcp/remote_client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "models/mcp.hpp"
#include "net/client.hpp"
#include "net/sse.hpp"
#include "net/status.hpp"

namespace zept::mcp {

namespace {

constexpr std::string_view k_log_target = "zept_lib::tools::mcp";
// Upper bound for one POST, applied even when the caller sets no limit or a longer one.
constexpr std::chrono::milliseconds k_request_limit{30'000};

// The empty timeout texts are never reported: the operations that use them leave the limit unset,
// and request() then never counts itself as timed out.
const OperationTexts& remote_texts() {
  static const OperationTexts texts{
      .list_timeout = "",
      .list_bad_shape = "Remote MCP 'tools/list' missing 'tools' array",
      .strict_tool_list = true,
      .call_timeout_format = "Remote MCP tool '{}' call timed out",
      .call_failed = "Remote MCP tool returned an error",
      .resource_empty_format = "Remote resource {} content empty",
      .resource_limit = std::nullopt,
      .list_resources_timeout = "",
      .read_resource_timeout = "",
  };
  return texts;
}

// These are the characters HTTP allows in a header name. The plain ranges keep the test
// independent of the locale.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "X-Key" passes and "X Key" does not. An empty value is accepted.
bool is_valid_header(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
    return false;
  // A line break in a value would begin another header. The length 3 is needed because the set
  // contains a NUL, at which a view built from the bare literal would end.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool has_http_scheme(std::string_view url) {
  const std::string lower = text::to_lower_ascii(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// Header names ignore case, so a configured "accept" also suppresses the default Accept header in
// post().
bool names_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
    return text::to_lower_ascii(header.first) == text::to_lower_ascii(name);
  });
}

// The first event of the stream that answers the request: a response without "method" whose id
// is the request's or absent. Server notifications before it are passed over.
Result<std::string> answer_in_event_stream(net::BodyStream& body, std::uint64_t id) {
  net::SseLineReader reader;
  auto answers = [&](const std::string& data) {
    auto response = models::read_jsonrpc_response(data);
    return response && (!response->id || *response->id == id);
  };
  // The outer value is empty at the end of the stream; the inner one holds either bytes or a read
  // error.
  while (auto chunk = body.next_chunk()) {
    if (!*chunk)
      return fail(AppError::plain(chunk->error().text()));
    reader.feed(**chunk);
    // One chunk may complete several events or none, so the reader is drained before more is
    // fetched. The first match returns at once and leaves the rest of the stream unread.
    while (auto data = reader.next_data()) {
      if (answers(*data))
        return std::move(*data);
    }
  }
  // The stream may end with an event still held in the reader, and that event can be the answer.
  if (auto data = reader.finish(); data && answers(*data))
    return std::move(*data);
  return fail(AppError::plain("event stream ended without a response"));
}

}  // namespace

// Members are initialised in the order the class declares them: m_url copies the address before
// m_endpoint takes it by move. Declaring m_endpoint first would leave m_url with a moved-from
// string.
RemoteMcpClient::RemoteMcpClient(std::string server_name, std::string url,
                                 std::map<std::string, std::string> headers)
    : McpClient(std::move(server_name), remote_texts()),
      m_url(url),
      m_headers(std::move(headers)),
      m_endpoint(std::move(url)) {}

// Waits for the opening exchange but succeeds whatever comes of it, so an unreachable server shows
// only when a later request fails.
Result<McpClientHandle> RemoteMcpClient::connect(std::string server_name, std::string url,
                                                 std::map<std::string, std::string> headers) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<RemoteMcpClient> client(
      new RemoteMcpClient(std::move(server_name), std::move(url), std::move(headers)));
  client->open_session();
  return McpClientHandle(std::move(client));
}

void RemoteMcpClient::open_session() {
  json::Value params = {
      {"capabilities", {{"roots", {{"listChanged", false}}}}},
      {"clientInfo", {{"name", "zept"}, {"version", "0.3.3"}}},
      {"protocolVersion", "2024-11-05"},
  };
  // The opening request always carries 1 and leaves the counter alone.
  const std::string body = json::to_json_text(
      models::JsonRpcRequest{.id = 1, .method = "initialize", .params = std::move(params)});
  // The id must equal the one in the body, since an event-stream answer is matched against it.
  // With no limit given, the 30 s bound applies.
  auto reply = post(body, 1, std::nullopt, nullptr);
  if (!reply || !net::is_success(reply->status))
    return;
  // The session is kept before the message is looked at, so an unreadable or refused initialize
  // still leaves later requests with their session id.
  if (reply->session) {
    std::lock_guard lock(m_mutex);
    m_session = reply->session;
  }
  if (!reply->message)
    return;
  auto response = models::read_jsonrpc_response(*reply->message);
  if (response && response->error) {
    log::warn(k_log_target, "Remote MCP initialize warning: {}", response->error->message);
  }
}

// Reports failure at two levels. The outer result fails when the request is refused here, cannot
// be opened or is cancelled; a body that cannot be read is stored in the reply's message, beside a
// valid status.
Result<RemoteMcpClient::Reply> RemoteMcpClient::post(std::string_view body, std::uint64_t id,
                                                     std::optional<std::chrono::milliseconds> limit,
                                                     const std::shared_ptr<CancelToken>& cancel) {
  std::string endpoint;
  std::optional<std::string> session;
  {
    // Copied so that the lock is not held during the exchange, where one slow server reply would
    // hold up other requests.
    std::lock_guard lock(m_mutex);
    endpoint = m_endpoint;
    session = m_session;
  }
  if (!has_http_scheme(endpoint))
    return fail(AppError::plain("unsupported URL scheme"));
  net::Request request{
      .url = endpoint, .headers = {"Content-Type: application/json"}, .body = std::string(body)};
  for (const auto& [name, value] : m_headers) {
    // One bad header refuses the whole request before anything is sent.
    if (!is_valid_header(name, value))
      return fail(AppError::plain("invalid HTTP header"));
    request.headers.push_back(name + ": " + value);
  }
  // Standard servers refuse a request that does not take both forms of answer.
  if (!names_header(m_headers, "Accept")) {
    request.headers.push_back("Accept: application/json, text/event-stream");
  }
  if (session)
    request.headers.push_back("Mcp-Session-Id: " + *session);

  // A limit of 10 s stays 10 s, one of 45 s becomes 30 s, and none becomes 30 s.
  const auto span = std::min(limit.value_or(k_request_limit), k_request_limit);
  const net::Limits limits{
      .connect = span, .total = span, .head = span, .idle = span, .transfer = span};
  auto opened = net::post_streamed(request, limits, cancel);
  if (!opened) {
    // Cancellation keeps its kind, because request() passes it on untouched while rewording other
    // failures.
    if (opened.error().kind() == ErrorKind::Cancelled)
      return fail(std::move(opened).error());
    return fail(AppError::plain(opened.error().text()));
  }
  auto& stream = **opened;
  Reply reply{.status = stream.status(), .session = stream.header("Mcp-Session-Id"), .message = ""};
  // The body of an unsuccessful reply is not read and the message stays empty, so callers must
  // test the status first.
  if (!net::is_success(reply.status))
    return reply;
  const auto content_type = text::to_lower_ascii(stream.header("Content-Type").value_or(""));
  // Matched as a prefix because parameters may follow, as in "text/event-stream; charset=utf-8". A
  // reply with no content type is read as a plain body.
  if (content_type.starts_with("text/event-stream")) {
    reply.message = answer_in_event_stream(stream, id);
  } else {
    std::string text;
    while (auto chunk = stream.next_chunk()) {
      if (!*chunk) {
        reply.message = fail(AppError::plain(chunk->error().text()));
        return reply;
      }
      text += **chunk;
    }
    reply.message = std::move(text);
  }
  // A token cancelled by this point wins even over an answer that was read completely.
  if (cancel && cancel->is_cancelled())
    return fail(AppError::cancelled());
  return reply;
}

Result<json::Value> RemoteMcpClient::request(std::string_view method,
                                             std::optional<json::Value> params,
                                             const RequestLimit& limit) {
  const std::uint64_t id = m_next_id.fetch_add(1);
  const auto started = Clock::now();
  const std::string body = json::to_json_text(
      models::JsonRpcRequest{.id = id, .method = std::string(method), .params = std::move(params)});
  // The transport reports running out of time like other failures, so it is recognised by the time
  // elapsed. With a 30 s limit, a connection refused after 2 s is reported as a failed request,
  // while a failure at 30 s gives the timeout text.
  auto timed_out = [&] { return limit.time && Clock::now() - started >= *limit.time; };

  auto reply = post(body, id, limit.time, limit.cancel);
  if (!reply) {
    if (reply.error().kind() == ErrorKind::Cancelled)
      return fail(std::move(reply).error());
    if (timed_out())
      return fail(AppError::plain(limit.timeout_text));
    return fail(AppError::plain(
        fmt::format("Remote MCP request '{}' failed: {}", method, reply.error().text())));
  }
  // Tested before the message, which is empty here and would otherwise be reported as a parse
  // failure.
  if (!net::is_success(reply->status)) {
    return fail(AppError::plain(fmt::format("Remote MCP server returned HTTP error status {}",
                                            net::status_text(reply->status))));
  }
  if (!reply->message) {
    if (timed_out())
      return fail(AppError::plain(limit.timeout_text));
    return fail(AppError::plain(
        fmt::format("Failed to parse JSON-RPC response: {}", reply->message.error().text())));
  }
  auto response = models::read_jsonrpc_response(*reply->message);
  if (!response) {
    return fail(AppError::plain(
        fmt::format("Failed to parse JSON-RPC response: {}", response.error().message)));
  }
  // The error is examined first, so a response holding both an error and a result fails.
  if (response->error) {
    return fail(AppError::plain(fmt::format("Remote MCP error: {}", response->error->message)));
  }
  if (response->result)
    return std::move(*response->result);
  return fail(AppError::plain("Missing result in Remote MCP JSON-RPC response"));
}

}  // namespace zept::mcp
