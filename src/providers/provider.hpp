#pragma once

// The one seam between the agent runtime and the model services. Every model call of the
// system goes through `complete` (the whole answer) or `stream` (the answer in pieces) of an
// `LlmProvider`; the caller knows only this interface and the records beside it.
//
// Calls block the calling thread. Each takes the caller's cancel token: every wait of the call,
// and of the event stream it opens, wakes when the token is set or its deadline passes and then
// ends with `Cancelled`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "models/model_answer.hpp"
#include "providers/chat.hpp"

namespace zept::providers {

using models::ModelResponse;

// Fixed per implementation: an OpenAI client serving a local server still says "openai".
struct ProviderInfo {
  std::string id;
  std::string name;
  std::string kind;

  bool operator==(const ProviderInfo&) const = default;
};

// One item of a streamed answer. A successful stream yields text pieces and one `ToolCall` per
// call of the answer (each once and complete), then at most one `Usage` (only when a count is
// not zero), then exactly one `Done` as its last item, whose calls are the same calls in the same
// order and whose content is all text pieces joined. A stream that fails yields one error as
// its last item and no `Done`.
struct StreamEvent {
  struct TextDelta {
    std::string text;  // never empty
    bool operator==(const TextDelta&) const = default;
  };
  struct ToolCall {
    models::ToolCall call;
    bool operator==(const ToolCall&) const = default;
  };
  struct Usage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    bool operator==(const Usage&) const = default;
  };
  struct Done {
    ModelResponse response;
    bool operator==(const Done&) const = default;
  };

  std::variant<TextDelta, ToolCall, Usage, Done> value;

  bool operator==(const StreamEvent&) const = default;
};

using StreamItem = Result<StreamEvent>;

// What one data payload of a streamed answer did, as each service's stream parser tells it: more
// is to come; the answer is finished (the parser's closing items follow); or it failed, its error
// being the last item.
enum class StreamStep { More, Finished, Failed };

// The pieces of one streamed answer, pulled by one consumer. The body is read only while the
// consumer asks for the next item; dropping the stream ends the exchange.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // The next item, waiting for it; none once the stream has ended, however often asked.
  virtual std::optional<StreamItem> next() = 0;
};

using CancelHandle = std::shared_ptr<CancelToken>;

class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  // Touches neither the network nor the key.
  virtual ProviderInfo info() const = 0;
  // One whole answer. Every failure is a `Provider` error (or `Cancelled`).
  virtual Result<ModelResponse> complete(const ChatRequest& request,
                                         CancelHandle cancel = {}) const = 0;
  // Sends the request and waits for the response head: on success the stream over the unread
  // body, otherwise the failure (after reading the error body).
  virtual Result<std::unique_ptr<EventStream>> stream(const ChatRequest& request,
                                                      CancelHandle cancel = {}) const = 0;
};

}  // namespace zept::providers
