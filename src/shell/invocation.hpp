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

// The answer: the command's JSON text, or the display text of its error.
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

// The arguments of a call from their JSON text, which must be one object. A failure keeps the
// reader's reason: "the arguments must be one JSON object: parse error at line 1, column 6: ...".
inline std::expected<json::Value, std::string> read_payload(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed)
    return std::unexpected("the arguments must be one JSON object: " + parsed.error().text());
  if (!parsed->is_object())
    return std::unexpected(std::string("the arguments must be one JSON object"));
  return std::move(*parsed);
}

// What a transport hands each call to.
using InvokeFn = std::function<void(Invocation)>;

}  // namespace zept::shell
