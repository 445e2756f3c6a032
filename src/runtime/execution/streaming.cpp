#include "runtime/execution/streaming.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "events/emit.hpp"

namespace zept::runtime::execution {

namespace {

using providers::StreamEvent;
using providers::StreamItem;

// The client's own silence failure (its idle limit); the run's wait for a piece decides what
// silence means, so this failure counts as that wait running out.
constexpr std::string_view k_client_idle_prefix = "stream timed out: no data received for";

bool is_client_idle_failure(const AppError& error) {
  return error.kind() == ErrorKind::Provider && error.text().starts_with(k_client_idle_prefix);
}

enum class Waited { Ready, TimedOut, Cancelled };

// One call, run on the caller's own thread: the provider is given a token of the call's own,
// which the run's cancel sets and which carries the deadline of the wait at hand (the opening,
// the next piece, the whole answer), so that every wait of the exchange ends at the deadline or
// at a cancel, and the call returns only once the exchange is closed.
class Call {
 public:
  Call(std::shared_ptr<const providers::LlmProvider> provider,
       const std::shared_ptr<CancelToken>& cancel, const StreamLimits& limits)
      : m_provider(std::move(provider)),
        m_cancel(cancel),
        m_limits(limits),
        m_stop(std::make_shared<CancelToken>()) {
    if (m_cancel) {
      std::weak_ptr<CancelToken> weak = m_stop;
      m_cancel->on_cancel([weak] {
        if (auto stop = weak.lock())
          stop->cancel();
      });
    }
  }

  bool cancelled() const { return m_cancel && m_cancel->is_cancelled(); }

  // Opens the stream; false when it failed or did not open in time.
  Result<bool> open(const providers::ChatRequest& request) {
    m_stop->set_deadline(deadline_after(m_limits.open));
    auto opened = m_provider->stream(request, m_stop);
    if (cancelled())
      return std::unexpected(AppError::cancelled());
    if (!opened)
      return false;
    m_stream = std::move(*opened);
    return true;
  }

  // The next streamed item; nothing when the stream ended. TimedOut when no item came in time.
  std::pair<Waited, std::optional<StreamItem>> next_item() {
    m_stop->set_deadline(deadline_after(m_limits.piece));
    auto item = m_stream->next();
    if (cancelled())
      return {Waited::Cancelled, std::nullopt};
    if (item && !item->has_value() && item->error().kind() == ErrorKind::Cancelled)
      return {Waited::TimedOut, std::nullopt};
    return {Waited::Ready, std::move(item)};
  }

  Result<models::ModelResponse> whole_answer(const providers::ChatRequest& request) {
    m_stream.reset();
    m_stop->set_deadline(deadline_after(m_limits.whole));
    auto answer = m_provider->complete(request, m_stop);
    if (cancelled())
      return std::unexpected(AppError::cancelled());
    if (!answer && answer.error().kind() == ErrorKind::Cancelled)
      return std::unexpected(AppError::provider(std::string(k_whole_answer_timeout)));
    return answer;
  }

 private:
  std::shared_ptr<const providers::LlmProvider> m_provider;
  std::shared_ptr<CancelToken> m_cancel;
  StreamLimits m_limits;
  std::shared_ptr<CancelToken> m_stop;
  // Last, so that the exchange is closed before the token and the provider go.
  std::unique_ptr<providers::EventStream> m_stream;
};

}  // namespace

Result<models::ModelResponse> stream_model_response(
    const providers::ChatRequest& request, std::shared_ptr<const providers::LlmProvider> provider,
    events::EventSink* events, std::string_view run_id, const std::shared_ptr<CancelToken>& cancel,
    const StreamLimits& limits, std::string* streamed) {
  Call call(std::move(provider), cancel, limits);
  auto opened = call.open(request);
  if (!opened)
    return std::unexpected(std::move(opened).error());
  if (!*opened)
    return call.whole_answer(request);

  models::ModelResponse gathered;
  std::optional<models::ModelResponse> final_response;
  auto stalled = [&]() -> Result<models::ModelResponse> {
    if (gathered.content.empty() && gathered.tool_calls.empty()) {
      return std::unexpected(AppError::provider(std::string(k_stream_stall)));
    }
    gathered.finish_reason = std::string(k_stalled_finish_reason);
    return std::move(gathered);
  };

  for (;;) {
    auto [waited, item] = call.next_item();
    if (waited == Waited::Cancelled)
      return std::unexpected(AppError::cancelled());
    if (waited == Waited::TimedOut)
      return stalled();
    if (!item)
      break;
    if (!item->has_value()) {
      if (is_client_idle_failure(item->error()))
        return stalled();
      return std::unexpected(std::move(*item).error());
    }
    auto& piece = item->value().value;
    if (auto* text = std::get_if<StreamEvent::TextDelta>(&piece)) {
      gathered.content += text->text;
      if (streamed != nullptr)
        streamed->append(text->text);
      if (events != nullptr)
        events::emit_run_stream(*events, run_id, text->text);
    } else if (auto* tool = std::get_if<StreamEvent::ToolCall>(&piece)) {
      gathered.tool_calls.push_back(std::move(tool->call));
    } else if (auto* usage = std::get_if<StreamEvent::Usage>(&piece)) {
      gathered.usage = {.input_tokens = usage->input_tokens, .output_tokens = usage->output_tokens};
    } else if (auto* done = std::get_if<StreamEvent::Done>(&piece)) {
      final_response = std::move(done->response);
    }
  }
  if (final_response)
    return std::move(*final_response);
  if (gathered.content.empty() && gathered.tool_calls.empty())
    return call.whole_answer(request);
  gathered.finish_reason = "stop";
  return gathered;
}

}  // namespace zept::runtime::execution
