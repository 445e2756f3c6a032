#pragma once

// Calls a command through the invoke handler, as a transport does, and waits for its answer.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/invoke.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"

namespace zept::testing_support {

struct Answer {
  bool handled = false;
  std::optional<shell::InvokeResult> result;  // nothing: no answer within the deadline
};

inline Answer invoke_command(app::AppState* state, std::string_view command,
                             json::Value payload = json::Value::object(),
                             std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
  auto [sender, receiver] = Oneshot<shell::InvokeResult>::make();
  auto shared = std::make_shared<Oneshot<shell::InvokeResult>::Sender>(std::move(sender));
  shell::Invocation invocation{
      .command = std::string(command),
      .payload = std::move(payload),
      .window_label = "main",
      .reply = shell::Reply([shared](shell::InvokeResult r) { shared->send(std::move(r)); }),
  };
  Answer answer;
  answer.handled = app::invoke_handler(state, invocation);
  if (!answer.handled) {
    answer.result = std::unexpected("Command " + invocation.command + " not found");
    return answer;
  }
  answer.result = receiver.wait(nullptr, deadline_after(deadline));
  return answer;
}

// The error text of an answer, or "<ok: json>" / "<no answer>" to make a failed check readable.
inline std::string error_of(const Answer& answer) {
  if (!answer.result)
    return "<no answer>";
  if (*answer.result)
    return "<ok: " + answer.result->value() + ">";
  return answer.result->error();
}

inline std::string ok_of(const Answer& answer) {
  if (!answer.result)
    return "<no answer>";
  if (!*answer.result)
    return "<error: " + answer.result->error() + ">";
  return answer.result->value();
}

}  // namespace zept::testing_support
