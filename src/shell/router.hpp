#pragma once

// Routes every call from a page, whatever transport carried it: module commands
// ("plugin:<module>|<command>") are checked against the window capabilities and answered by the
// shell; the program's own commands go to the invoke handler.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "events/sink.hpp"
#include "shell/app_config.hpp"
#include "shell/invocation.hpp"

namespace zept::shell {

// Where events for the pages go. Besides sending to every page, the shell can address the pages
// of one window (the print flow sends its document to the print window only).
class PageEvents : public events::EventSink {
 public:
  virtual bool emit_to(std::string_view window_label, std::string_view name,
                       std::string_view payload_json) = 0;
};

using ModuleHandler = std::function<void(Invocation, const std::vector<CommandGrant>& grants)>;

class CommandRouter {
 public:
  CommandRouter(std::shared_ptr<const AppContext> context, InvokeFn own_commands)
      : m_context(std::move(context)), m_own_commands(std::move(own_commands)) {}

  void add(std::string_view module, std::string_view command, ModuleHandler handler);

  // Checks and hands on one call. Refusals and unknown module commands are answered at once;
  // nothing of a refused command runs.
  void route(Invocation invocation, const CallOrigin& origin) const;

  const AppContext& context() const { return *m_context; }

 private:
  std::shared_ptr<const AppContext> m_context;
  InvokeFn m_own_commands;
  std::map<std::string, ModuleHandler, std::less<>> m_handlers;  // "module|command"
};

// Window labels, like event names, may hold letters, digits, "-", "/", ":" and "_".
bool valid_window_label(std::string_view label);

// The module commands that every transport answers alike: the application's identity and the
// events that pages send to each other.
void add_common_module_commands(CommandRouter& router, std::shared_ptr<PageEvents> events);

}  // namespace zept::shell
