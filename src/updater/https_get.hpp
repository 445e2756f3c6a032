#pragma once

// The updater's HTTPS requests, over the one HTTP client (net/): one GET, https only (redirects
// included, at most five), trust from a given PEM file of certificate authorities or else the
// system's, 15 s to connect, no limit on the whole transfer but 60 s without a received byte fail
// it, and every wait also ends when the caller's cancel token is set.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sync.hpp"

namespace zept::updater {

struct HttpsGetOptions {
  std::string accept;
  std::string ca_file;  // empty: the system's trust store
  CancelToken* cancel = nullptr;
};

// What the final response (after redirects) announced before its body.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none when missing or not a decimal number
};

// The receiver of a response. `on_head` runs once, before any piece of the body, and may refuse
// the response with an error; `on_piece` runs for each piece of the body in arrival order and
// may stop the transfer with an error. Either error ends the request with that error.
struct ResponseReceiver {
  std::function<Result<void>(const ResponseHead&)> on_head;
  std::function<Result<void>(std::string_view piece)> on_piece;
};

// Runs the request. A transport failure is "request to {url} failed: {reason}".
Result<ResponseHead> https_get(const std::string& url, const HttpsGetOptions& options,
                               const ResponseReceiver& receiver);

// A Content-Length value: an optional "+" and decimal digits that fit 64 bits, nothing else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace zept::updater
