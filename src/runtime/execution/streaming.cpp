#include "runtime/execution/streaming.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/helper_threads.hpp"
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

// What the helper thread hands the run: the state of the opening, the streamed items, and the
// answer of a whole-answer call. The run waits on it with its deadlines, while the helper is the
// one blocked in the provider; so the run can give up on a call at any moment.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  bool open_failed = false;
  std::deque<StreamItem> items;
  bool ended = false;
  std::optional<Result<models::ModelResponse>> whole;

  void wake() {
    { std::lock_guard lock(mutex); }
    changed.notify_all();
  }
};

enum class Waited { Ready, TimedOut, Cancelled };

// The helper work of a call, on a kept thread (see base/helper_threads.hpp): told to stop
// (through its own token, which the provider's waits watch) and waited for when the call ends,
// so that an abandoned exchange is closed before the call returns.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { stop(); }

  template <class Fn>
  void start(Fn&& work) {
    stop();
    m_stop = std::make_shared<CancelToken>();
    m_job = run_on_helper_thread(
        [work = std::forward<Fn>(work), stop = m_stop]() mutable { work(std::move(stop)); });
  }
  void stop() {
    if (m_stop)
      m_stop->cancel();
    m_job.wait();
    m_job = HelperJob();
  }

 private:
  std::shared_ptr<CancelToken> m_stop;
  HelperJob m_job;
};

class Call {
 public:
  Call(std::shared_ptr<const providers::LlmProvider> provider,
       const std::shared_ptr<CancelToken>& cancel, const StreamLimits& limits)
      : m_provider(std::move(provider)),
        m_cancel(cancel),
        m_limits(limits),
        m_channel(std::make_shared<Channel>()) {
    // One waker for the whole call, whatever the number of pieces.
    if (m_cancel) {
      std::weak_ptr<Channel> weak = m_channel;
      m_cancel->on_cancel([weak] {
        if (auto channel = weak.lock())
          channel->wake();
      });
    }
  }

  bool cancelled() const { return m_cancel && m_cancel->is_cancelled(); }

  // Opens the stream; false when it failed or did not open in time (then the helper is stopped).
  // The helper reads the caller's request: it is stopped and joined before the call returns,
  // so the request outlives it, and the history is copied once, for the provider, not per step.
  Result<bool> open(const providers::ChatRequest& request) {
    m_helper.start(
        [channel = m_channel, provider = m_provider, &request](std::shared_ptr<CancelToken> stop) {
          auto opened = provider->stream(request, stop);
          if (!opened) {
            std::lock_guard lock(channel->mutex);
            channel->open_failed = true;
            channel->changed.notify_all();
            return;
          }
          {
            std::lock_guard lock(channel->mutex);
            channel->opened = true;
          }
          channel->changed.notify_all();
          auto stream = std::move(*opened);
          while (!stop->is_cancelled()) {
            auto item = stream->next();
            std::lock_guard lock(channel->mutex);
            if (!item) {
              channel->ended = true;
              channel->changed.notify_all();
              break;
            }
            const bool failed = !item->has_value();
            channel->items.push_back(std::move(*item));
            channel->changed.notify_all();
            if (failed)
              break;
          }
        });
    std::unique_lock lock(m_channel->mutex);
    const auto waited = wait(lock, deadline_after(m_limits.open),
                             [&] { return m_channel->opened || m_channel->open_failed; });
    if (waited == Waited::Cancelled)
      return std::unexpected(AppError::cancelled());
    if (waited == Waited::Ready && m_channel->opened)
      return true;
    lock.unlock();
    m_helper.stop();
    return false;
  }

  // The next streamed item; nothing when the stream ended. TimedOut when no item came in time.
  std::pair<Waited, std::optional<StreamItem>> next_item() {
    std::unique_lock lock(m_channel->mutex);
    const auto waited = wait(lock, deadline_after(m_limits.piece),
                             [&] { return !m_channel->items.empty() || m_channel->ended; });
    if (waited != Waited::Ready)
      return {waited, std::nullopt};
    if (m_channel->items.empty())
      return {Waited::Ready, std::nullopt};
    auto item = std::move(m_channel->items.front());
    m_channel->items.pop_front();
    return {Waited::Ready, std::move(item)};
  }

  Result<models::ModelResponse> whole_answer(const providers::ChatRequest& request) {
    m_helper.stop();
    {
      std::lock_guard lock(m_channel->mutex);
      m_channel->whole.reset();
    }
    m_helper.start(
        [channel = m_channel, provider = m_provider, &request](std::shared_ptr<CancelToken> stop) {
          auto answer = provider->complete(request, stop);
          std::lock_guard lock(channel->mutex);
          channel->whole = std::move(answer);
          channel->changed.notify_all();
        });
    std::unique_lock lock(m_channel->mutex);
    const auto waited =
        wait(lock, deadline_after(m_limits.whole), [&] { return m_channel->whole.has_value(); });
    if (waited == Waited::Cancelled)
      return std::unexpected(AppError::cancelled());
    if (waited == Waited::TimedOut) {
      return std::unexpected(AppError::provider(std::string(k_whole_answer_timeout)));
    }
    return std::move(*m_channel->whole);
  }

 private:
  template <class Ready>
  Waited wait(std::unique_lock<std::mutex>& lock, Deadline deadline, Ready ready) {
    for (;;) {
      if (cancelled())
        return Waited::Cancelled;
      if (ready())
        return Waited::Ready;
      if (m_channel->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (cancelled())
          return Waited::Cancelled;
        return ready() ? Waited::Ready : Waited::TimedOut;
      }
    }
  }

  std::shared_ptr<const providers::LlmProvider> m_provider;
  std::shared_ptr<CancelToken> m_cancel;
  StreamLimits m_limits;
  std::shared_ptr<Channel> m_channel;
  // Last, so that it is stopped and joined before the channel and the provider go.
  Helper m_helper;
};

}  // namespace

Result<models::ModelResponse> stream_model_response(
    const providers::ChatRequest& request, std::shared_ptr<const providers::LlmProvider> provider,
    events::EventSink* events, std::string_view run_id, const std::shared_ptr<CancelToken>& cancel,
    const StreamLimits& limits) {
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
    gathered.finish_reason = "timeout";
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
