#pragma once

// One model call of a run: the answer is asked for as a stream, so that the user sees the text
// while it is written, and gathered into one answer. The call is guarded by three deadlines and
// falls back to one whole-answer call when the stream cannot open or brings nothing. Every wait
// wakes when the run is cancelled and then ends with `Cancelled`. Retries and fallbacks are the
// caller's.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "events/sink.hpp"
#include "models/model_answer.hpp"
#include "providers/chat.hpp"
#include "providers/provider.hpp"
#include "runtime/execution/run_context.hpp"

namespace zept::runtime::execution {

inline constexpr std::string_view k_whole_answer_timeout = "LLM request timed out after 60s";
// The finish reason of a streamed answer that the server stopped sending before its end.
inline constexpr std::string_view k_stalled_finish_reason = "timeout";
// The value of "cut" in the final response and in the stored answer's metadata when the answer
// is such a cut one.
inline constexpr std::string_view k_cut_stalled = "stalled";
inline constexpr std::string_view k_stream_stall =
    "LLM stream timed out: no response tokens received for 35 seconds (connection stalled)";

// Each text piece is emitted at once as "run:stream" {runId, delta} when `events` is set, and
// added to `streamed` when that is set, so that the caller still has the text shown when the
// call fails or is cancelled. A stream that goes silent after some text or calls gives what was
// gathered with finish reason "timeout"; the client's own idle failure counts as that silence.
// The request is only read, and only until the call returns.
Result<models::ModelResponse> stream_model_response(
    const providers::ChatRequest& request, std::shared_ptr<const providers::LlmProvider> provider,
    events::EventSink* events, std::string_view run_id, const std::shared_ptr<CancelToken>& cancel,
    const StreamLimits& limits = {}, std::string* streamed = nullptr);

}  // namespace zept::runtime::execution
