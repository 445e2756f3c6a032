#pragma once

// One call of a command from the front end, independent of the transport that carried it (the
// window's message handler, the browser bridge or the command line).

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.hpp"

namespace zept::shell {

// The answer as the transport sends it: the command's JSON text, or the display text of its
// error. Both are the exact texts the caller receives, so the error is no AppError here.
using InvokeResult = std::expected<std::string, std::string>;

class Reply {
 public:
  using Callback = std::function<void(InvokeResult)>;
  explicit Reply(Callback callback) : m_state(std::make_shared<State>(std::move(callback))) {}

  // Answers the call. Only the first answer counts; later ones are ignored, so a transport never
  // sees two answers for one call.
  void answer(InvokeResult result) const {
    Callback callback;
    {
      std::lock_guard lock(m_state->mutex);
      if (!m_state->callback)
        return;
      callback = std::move(m_state->callback);
      m_state->callback = nullptr;
    }
    callback(std::move(result));
  }
  void ok(std::string json_text) const { answer(std::move(json_text)); }
  void error(std::string text) const { answer(std::unexpected(std::move(text))); }

 private:
  struct State {
    explicit State(Callback c) : callback(std::move(c)) {}
    std::mutex mutex;
    Callback callback;
  };
  std::shared_ptr<State> m_state;
};

struct Invocation {
  std::string command;
  json::Value payload = json::Value::object();  // the arguments, an object of camelCase keys
  std::string window_label = "main";
  Reply reply;
};

// The arguments of a call from their JSON text, which must be one object. A failure is Validation
// and keeps the reader's reason: "the arguments must be one JSON object: parse error at line 1,
// column 6: ...".
inline Result<json::Value> read_payload(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed) {
    return fail(
        AppError::validation("the arguments must be one JSON object: " + parsed.error().text()));
  }
  if (!parsed->is_object())
    return fail(AppError::validation("the arguments must be one JSON object"));
  return std::move(*parsed);
}

// What a transport hands each call to.
using InvokeFn = std::function<void(Invocation)>;

}  // namespace zept::shell
