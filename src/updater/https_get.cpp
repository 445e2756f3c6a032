#include "updater/https_get.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>

#include "net/client.hpp"

namespace zept::updater {

namespace {

constexpr net::milliseconds k_connect_limit{15'000};
constexpr net::milliseconds k_idle_limit{60'000};
constexpr long k_max_redirects = 5;

// The client's failures in the updater's words: a silence of the idle limit, before or after the
// head, is one failure, and every other one names the address asked for.
AppError describe_failure(const std::string& url, AppError error) {
  if (error.kind() == ErrorKind::Cancelled)
    return error;
  if (error.text() == net::idle_timeout_text(k_idle_limit) ||
      error.text() == net::head_timeout_text(k_idle_limit)) {
    return AppError::plain("no data received for 60 seconds");
  }
  return AppError::plain(fmt::format("request to {} failed: {}", url, error.text()));
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+')
    value.remove_prefix(1);
  if (value.empty())
    return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size())
    return std::nullopt;
  return number;
}

Result<ResponseHead> https_get(const std::string& url, const HttpsGetOptions& options,
                               const ResponseReceiver& receiver) {
  net::Request request{.url = url,
                       .headers = {"Accept: " + options.accept, "User-Agent: zept/" ZEPT_VERSION},
                       .body = {},
                       .method = net::Method::Get,
                       .max_redirects = k_max_redirects,
                       .https_only = true,
                       .ca_file = options.ca_file};
  // Until the head has come, the idle limit counts from the start.
  const net::Limits limits{.connect = k_connect_limit, .head = k_idle_limit, .idle = k_idle_limit};
  // The caller owns the token and outlives the request: the client gets it without ownership.
  const net::Cancel cancel(std::shared_ptr<CancelToken>(), options.cancel);

  auto stream = net::send_streamed(request, limits, cancel);
  if (!stream)
    return fail(describe_failure(url, std::move(stream).error()));
  ResponseHead head;
  head.status = (*stream)->status();
  if (auto length = (*stream)->header("content-length")) {
    head.content_length = parse_content_length(*length);
  }
  if (receiver.on_head)
    ZEPT_TRY(receiver.on_head(head));
  while (auto piece = (*stream)->next_chunk()) {
    if (!*piece)
      return fail(describe_failure(url, std::move(*piece).error()));
    if (receiver.on_piece)
      ZEPT_TRY(receiver.on_piece(**piece));
  }
  return head;
}

}  // namespace zept::updater
