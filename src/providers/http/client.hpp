#pragma once

// The one HTTP layer of every model call, over libcurl. A request is sent once: no redirect is
// followed (so a key never follows one to another host), nothing is written to the terminal,
// and every wait wakes when the caller's cancel token is set. Failures before a status, time-outs
// and read failures are `Provider` errors carrying the client's own text, which never holds the
// request address.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sync.hpp"

namespace zept::providers::http {

using std::chrono::milliseconds;

// Whole answers are bounded in total; streamed answers until their response head and then by
// silence only, so an answer that keeps arriving is never cut.
struct Limits {
  milliseconds connect{15'000};
  milliseconds total{120'000};
  milliseconds head{120'000};
  milliseconds idle{35'000};
};

struct Request {
  enum class Method { Post, Get };
  std::string url;
  // Whole header lines, "Name: value".
  std::vector<std::string> headers;
  std::string body;
  Method method = Method::Post;
};

struct Response {
  long status = 0;
  std::string body;
};

using Cancel = std::shared_ptr<CancelToken>;

// The text of a streamed answer that went silent for the idle limit.
std::string idle_timeout_text(milliseconds idle);

// A request whose whole body is read under the total limit (a POST unless it says GET).
Result<Response> post(const Request& request, const Limits& limits, const Cancel& cancel);

// The body of a response whose head has arrived. It is read only while the consumer asks for
// the next chunk.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual long status() const = 0;
  // The next chunk of bytes; none at the end of the body; a failure ends the body.
  virtual std::optional<Result<std::string>> next_chunk() = 0;
  // The rest of the body as text, the empty text when it cannot be read.
  std::string read_rest();
};

// A POST that returns once the response head has arrived (within the head limit); the body then
// comes under the idle limit.
Result<std::unique_ptr<BodyStream>> post_streamed(const Request& request, const Limits& limits,
                                                  const Cancel& cancel);

}  // namespace zept::providers::http
