#include "updater/https_get.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>

#include "net/client.hpp"

namespace zept::updater {

namespace {

namespace http = providers::http;

constexpr http::milliseconds k_connect_limit{15'000};
constexpr http::milliseconds k_idle_limit{60'000};
constexpr long k_max_redirects = 5;

// The client's failures in the updater's words: a silence of the idle limit, before or after the
// head, is one failure, and every other one names the address asked for.
AppError describe_failure(const std::string& url, AppError error) {
  if (error.kind() == ErrorKind::Cancelled) return error;
  if (error.text() == http::idle_timeout_text(k_idle_limit) ||
      error.text() == http::head_timeout_text(k_idle_limit)) {
    return AppError::plain("no data received for 60 seconds");
  }
  return AppError::plain(fmt::format("request to {} failed: {}", url, error.text()));
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

Result<ResponseHead> https_get(const std::string& url, const HttpsGetOptions& options,
                               const ResponseReceiver& receiver) {
  http::Request request{.url = url,
                        .headers = {"Accept: " + options.accept, "User-Agent: zept/" ZEPT_VERSION},
                        .body = {},
                        .method = http::Method::Get,
                        .max_redirects = k_max_redirects,
                        .https_only = true,
                        .ca_file = options.ca_file};
  // Until the head has come, the idle limit counts from the start.
  const http::Limits limits{.connect = k_connect_limit, .head = k_idle_limit, .idle = k_idle_limit};
  // The caller owns the token and outlives the request: the client gets it without ownership.
  const http::Cancel cancel(std::shared_ptr<CancelToken>(), options.cancel);

  auto stream = http::send_streamed(request, limits, cancel);
  if (!stream) return fail(describe_failure(url, std::move(stream).error()));
  ResponseHead head;
  head.status = (*stream)->status();
  if (auto length = (*stream)->header("content-length")) {
    head.content_length = parse_content_length(*length);
  }
  if (receiver.on_head) ZEPT_TRY_VOID(receiver.on_head(head));
  while (auto piece = (*stream)->next_chunk()) {
    if (!*piece) return fail(describe_failure(url, std::move(*piece).error()));
    if (receiver.on_piece) ZEPT_TRY_VOID(receiver.on_piece(**piece));
  }
  return head;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace zept::updater
