#pragma once

// One command call in progress: the invocation, the state, and the readers of the command's
// parameters. A wrapper names its parameters in the order of its row; they are read one after the
// other, the first failure is answered with its fixed text, and only when all are read is the
// body called and its result answered:
//
//   call.run(commands::reset_session, k_state, Arg<std::string>{"conversationId"},
//            Opt<std::string>{"projectId"}, Arg<bool>{"clearMemory"});

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/state.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_written.hpp"
#include "shell/invocation.hpp"

namespace zept::app {

// [state]: the shared application state.
struct StateParam {};
inline constexpr StateParam k_state{};

// [window]: the window the call came from.
struct CallingWindow {
  std::shared_ptr<WindowHost> host;
  std::string label;
};
struct WindowParam {};
inline constexpr WindowParam k_window{};

// A JSON argument that must be present and not null.
template <class T>
struct Arg {
  std::string_view key;
};

// A JSON argument that may be absent; null counts as absent.
template <class T>
struct Opt {
  std::string_view key;
};

namespace detail {
template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;

template <class P>
struct ParamValue;
template <>
struct ParamValue<StateParam> {
  using type = std::reference_wrapper<AppState>;
};
template <>
struct ParamValue<WindowParam> {
  using type = CallingWindow;
};
template <class T>
struct ParamValue<Arg<T>> {
  using type = T;
};
template <class T>
struct ParamValue<Opt<T>> {
  using type = std::optional<T>;
};
}  // namespace detail

class Call {
 public:
  Call(AppState* state, std::string_view name, shell::Invocation invocation)
      : m_state(state), m_name(name), m_invocation(std::move(invocation)) {}

  std::string_view name() const { return m_name; }

  template <class Body, class... Params>
  void run(Body&& body, const Params&... params) {
    step(body, std::tuple<>{}, params...);
  }

  void answer_error(std::string text) { m_invocation.reply.error(std::move(text)); }

  // Sends a body's result: a value as its JSON text, an empty result as null, an error as its
  // display text.
  template <class R>
  void answer(R&& result) {
    using Plain = std::remove_cvref_t<R>;
    if constexpr (detail::is_result<Plain>) {
      if (!result) {
        answer_error(result.error().display());
      } else if constexpr (std::is_void_v<typename Plain::value_type>) {
        m_invocation.reply.ok("null");
      } else if constexpr (std::is_same_v<typename Plain::value_type, json::Written>) {
        // Written already: answered as it is, without a copy of a long text.
        m_invocation.reply.ok(std::move(result->text));
      } else {
        m_invocation.reply.ok(json::to_json_text(*result));
      }
    } else {
      m_invocation.reply.ok(json::to_json_text(result));
    }
  }

 private:
  template <class Body, class Done>
  void step(Body& body, Done&& done) {
    if constexpr (std::is_void_v<decltype(std::apply(body, std::move(done)))>) {
      std::apply(body, std::move(done));
      m_invocation.reply.ok("null");
    } else {
      answer(std::apply(body, std::move(done)));
    }
  }

  template <class Body, class Done, class P, class... Rest>
  void step(Body& body, Done&& done, const P& param, const Rest&... rest) {
    auto value = read(param);
    if (!value)
      return;
    step(body,
         std::tuple_cat(std::move(done),
                        std::tuple<typename detail::ParamValue<P>::type>(std::move(*value))),
         rest...);
  }

  std::optional<std::reference_wrapper<AppState>> read(StateParam) {
    if (m_state == nullptr) {
      answer_error("state not managed for field `state` on command `" + std::string(m_name) +
                   "`. You must call `.manage()` before using this command");
      return std::nullopt;
    }
    return std::ref(*m_state);
  }

  std::optional<CallingWindow> read(WindowParam) {
    auto host = m_state != nullptr ? m_state->window_host() : nullptr;
    if (host == nullptr) {
      answer_error("current webview is not a WebviewWindow");
      return std::nullopt;
    }
    return CallingWindow{std::move(host), m_invocation.window_label};
  }

  template <class T>
  std::optional<T> read(const Arg<T>& arg) {
    auto member = find(arg.key);
    if (!member)
      return std::nullopt;
    if (*member == nullptr) {
      answer_error(invalid(arg.key, "command " + std::string(m_name) + " missing required key " +
                                        std::string(arg.key)));
      return std::nullopt;
    }
    if ((*member)->is_null() && std::is_same_v<T, json::Value>) {
      answer_error(invalid(arg.key, json::invalid_type(**member, "a value")));
      return std::nullopt;
    }
    return decode<T>(arg.key, **member);
  }

  template <class T>
  std::optional<std::optional<T>> read(const Opt<T>& arg) {
    auto member = find(arg.key);
    if (!member)
      return std::nullopt;
    // Built in place: GCC 12 takes a moved empty std::optional<bool> for one read uninitialised.
    if (*member == nullptr || (*member)->is_null()) {
      return std::optional<std::optional<T>>(std::in_place);
    }
    auto value = decode<T>(arg.key, **member);
    if (!value)
      return std::nullopt;
    return std::optional<T>(std::move(*value));
  }

  template <class T>
  std::optional<T> decode(std::string_view key, const json::Value& value) {
    auto decoded = json::read<T>(value);
    if (!decoded) {
      answer_error(invalid(key, decoded.error()));
      return std::nullopt;
    }
    return std::move(*decoded);
  }

  // The payload member of that key (null when absent), or nothing after answering the failure of
  // a payload that is raw bytes.
  std::optional<const json::Value*> find(std::string_view key);
  std::string invalid(std::string_view key, std::string_view detail) const;

  AppState* m_state;
  std::string_view m_name;
  shell::Invocation m_invocation;
};

}  // namespace zept::app
