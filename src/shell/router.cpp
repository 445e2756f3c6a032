/*
 * Decides who answers a page's call. The authority is asked first; a granted call that parses as a
 * module command goes to the handler registered under its module and command, and the rest go to
 * the program's own handler. The invocation is moved along this path together with its reply, so
 * the handler that receives it has to answer. The common commands registered at the end share one
 * event sink.
 */
#include "shell/router.hpp"

#include <fmt/format.h>

namespace zept::shell {
namespace {

// Registration and lookup both build their keys here, for example "event|emit_to", so the two
// cannot drift apart.
std::string handler_key(std::string_view module, std::string_view command) {
  return fmt::format("{}|{}", module, command);
}

// Event names may hold letters, digits, "-", "/", ":" and "_", as the front end's own names do.
bool valid_event_name(std::string_view name) {
  return valid_window_label(name);
}

Result<std::string> event_name_arg(const Invocation& call) {
  auto it = call.payload.find("event");
  if (it == call.payload.end() || !it->is_string()) {
    return fail(AppError::validation(
        fmt::format("invalid args `event` for command `{}`: missing event name", call.command)));
  }
  auto name = it->get<std::string>();
  if (!valid_event_name(name)) {
    return fail(AppError::validation(fmt::format(
        "invalid args `event` for command `{}`: event names may only hold letters, digits, "
        "`-`, `/`, `:` and `_`",
        call.command)));
  }
  return name;
}

// An absent payload becomes the JSON text null, so what is emitted is still valid JSON; a present
// value is serialized again.
std::string payload_arg(const Invocation& call) {
  auto it = call.payload.find("payload");
  return it == call.payload.end() ? "null" : json::dump(*it);
}

}  // namespace

bool valid_window_label(std::string_view label) {
  if (label.empty())
    return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// A second registration of the same pair replaces the first.
void CommandRouter::add(std::string_view module, std::string_view command, ModuleHandler handler) {
  m_handlers.insert_or_assign(handler_key(module, command), std::move(handler));
}

void CommandRouter::route(Invocation invocation, const CallOrigin& origin) const {
  auto grants = m_context->authority->check(invocation.command, invocation.window_label, origin);
  if (!grants) {
    invocation.reply.error(grants.error().text());
    return;
  }
  // An unknown module command ends in this branch and does not fall through to the program's own
  // handler.
  if (auto module = parse_module_command(invocation.command)) {
    auto handler = m_handlers.find(handler_key(module->module, module->command));
    if (handler == m_handlers.end()) {
      invocation.reply.error(command_not_found_text(module->command));
      return;
    }
    handler->second(std::move(invocation), *grants);
    return;
  }
  m_own_commands(std::move(invocation));
}

void add_common_module_commands(CommandRouter& router, std::shared_ptr<PageEvents> events) {
  const AppContext& context = router.context();
  // The text is serialized once, at registration, and each call replies with that stored JSON, so
  // later changes to the context do not show.
  auto answer_text = [](std::string text) {
    return [text = json::dump(json::Value(std::move(text)))](Invocation call, const auto&) {
      call.reply.ok(text);
    };
  };
  router.add("app", "version", answer_text(context.package_info.version.to_string()));
  router.add("app", "name", answer_text(context.package_info.name));
  router.add("app", "identifier", answer_text(context.config.identifier));

  router.add("event", "emit", [events](Invocation call, const auto&) {
    auto name = event_name_arg(call);
    if (!name)
      return call.reply.error(name.error().text());
    // The reply is null whatever emit returns, so success here does not mean that a page received
    // the event.
    events->emit(*name, payload_arg(call));
    call.reply.ok("null");
  });
  router.add("event", "emit_to", [events](Invocation call, const auto&) {
    auto name = event_name_arg(call);
    if (!name)
      return call.reply.error(name.error().text());
    // The target is a window label, or an object naming one.
    std::string label;
    // Both "main" and {"label": "main"} give the label main; other shapes leave it empty and are
    // refused below.
    if (auto t = call.payload.find("target"); t != call.payload.end()) {
      if (t->is_string()) {
        label = t->get<std::string>();
      } else if (t->is_object() && t->contains("label") && (*t)["label"].is_string()) {
        label = (*t)["label"].get<std::string>();
      }
    }
    if (label.empty()) {
      return call.reply.error("invalid args `target` for command `emit_to`: missing window label");
    }
    events->emit_to(label, *name, payload_arg(call));
    call.reply.ok("null");
  });
}

}  // namespace zept::shell
