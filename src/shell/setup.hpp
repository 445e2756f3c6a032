#pragma once

// What a transport asks of the application when it starts: given the sink through which the
// pages receive events, the invoke handler of the program's own commands.

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "events/sink.hpp"
#include "shell/invocation.hpp"

namespace zept::shell {

using SetupFn = std::function<Result<InvokeFn>(std::shared_ptr<events::EventSink> events)>;

// Offered by transports that have windows (the desktop window; not the browser bridge): runs a
// script in the page of the window with that label. The event sink handed to `SetupFn` also
// implements this when the transport has windows.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  // False when the window system has already ended.
  virtual bool run_script(std::string_view window_label, std::string_view script) = 0;
};

// The text with which start-up ends when the setup step fails.
inline std::string setup_failure_text(const AppError& error) {
  return "Failed to setup app: " + error.display();
}

}  // namespace zept::shell
