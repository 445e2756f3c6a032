#pragma once

// The browser bridge (`zept --serve`): the embedded front end, the commands and the events over
// loopback HTTP, so that the real front end runs against the real back end in a browser. It
// listens on 127.0.0.1 only, and every request must carry the bridge's token (query parameter
// "token" or header "X-Zept-Token") and name the loopback address and port in its Host and
// Origin headers; anything else is answered 403. The cookie it sets (a key of its own) stands
// for the token only when a file of the front end is fetched: every port of the address receives
// it. A page opened as a window of its own names its window label in its address (`?label=`),
// its event stream (`/events?label=`) and its commands (header "X-Zept-Window"); events sent to
// one window reach only its streams.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "shell/app_config.hpp"
#include "shell/http_server.hpp"
#include "shell/router.hpp"
#include "shell/setup.hpp"

namespace zept::shell {

class SseHub;

class BrowserBridge {
 public:
  explicit BrowserBridge(std::shared_ptr<const AppContext> context);
  ~BrowserBridge();
  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;

  // The events of the pages: one server-sent event per emitted event, to every open stream.
  std::shared_ptr<PageEvents> events() const;

  // Binds a free port of 127.0.0.1 (or `port`) and returns the page's address with the token.
  Result<std::string> bind(int port = 0);
  // Serves until `stop`; own commands go to `invoke`. Returns when the requests being served
  // have been answered.
  void run(InvokeFn invoke);
  // Takes no further request and ends the event streams. Callable from any thread.
  void stop();

  int port() const { return m_port; }
  const std::string& token() const { return m_token; }

 private:
  std::optional<http::Response> screen(const http::Request& head) const;
  http::Response handle(http::Request& request);
  http::Response handle_command(const http::Request& request);
  http::Response handle_events(const http::Request& request);
  http::Response serve_file(const http::Request& request) const;

  std::shared_ptr<const AppContext> m_context;
  std::unique_ptr<http::Server> m_server;
  std::shared_ptr<SseHub> m_hub;
  std::unique_ptr<CommandRouter> m_router;
  std::string m_token;
  // The value of the cookie that serves the front end's files; never the token, which the
  // cookie would hand to every local program whose page the browser opens.
  std::string m_files_key;
  int m_port = 0;
};

// `zept --serve`: builds the context, runs the setup step, prints the address as the first line
// of standard output and serves until SIGINT or SIGTERM. Then it takes no new request, calls
// `on_stopping` (which cancels what would keep a request waiting), lets the requests being served
// answer and returns 0; the application state goes with the invoke handler.
int run_browser_bridge(SetupFn setup, std::function<void()> on_stopping = {});

}  // namespace zept::shell
