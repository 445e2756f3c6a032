#pragma once

// What a transport asks of the application when it starts: given the sink through which the
// pages receive events, the invoke handler of the program's own commands.

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "events/sink.hpp"
#include "shell/invocation.hpp"

namespace zept::shell {

using SetupFn = std::function<Result<InvokeFn>(std::shared_ptr<events::EventSink> events)>;

// The text with which start-up ends when the setup step fails.
inline std::string setup_failure_text(const AppError& error) {
  return "Failed to setup app: " + error.display();
}

}  // namespace zept::shell
