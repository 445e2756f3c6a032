#pragma once

// The test bridge (`zept --serve`): the embedded front end, the commands and the events over
// loopback HTTP, so that the real front end runs against the real back end in a browser. It
// listens on 127.0.0.1 only, and every request must carry the bridge's token (query parameter
// "token", header "X-Zept-Token", or the cookie it sets) and name the loopback address and port
// in its Host and Origin headers; anything else is answered 403.

#include <atomic>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/app_config.hpp"
#include "shell/router.hpp"
#include "shell/setup.hpp"

namespace httplib {
class Server;
}

namespace zept::shell {

class SseHub;

class TestBridge {
 public:
  explicit TestBridge(std::shared_ptr<const AppContext> context);
  ~TestBridge();
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;

  // The events of the pages: one server-sent event per emitted event, to every open stream.
  std::shared_ptr<PageEvents> events() const;

  // Binds a free port of 127.0.0.1 (or `port`) and returns the page's address with the token.
  Result<std::string> bind(int port = 0);
  // Serves until `stop`; own commands go to `invoke`.
  void run(InvokeFn invoke);
  void stop();

  int port() const { return m_port; }
  const std::string& token() const { return m_token; }

 private:
  void install_routes();

  std::shared_ptr<const AppContext> m_context;
  std::unique_ptr<httplib::Server> m_server;
  std::shared_ptr<SseHub> m_hub;
  std::unique_ptr<CommandRouter> m_router;
  std::string m_token;
  int m_port = 0;
  // `stop` may come before `run` has started listening; these let either order end cleanly.
  std::atomic<bool> m_stop_requested{false};
  std::atomic<bool> m_in_run{false};
  std::atomic<bool> m_run_returned{false};
};

// `zept --serve`: builds the context, runs the setup step, prints the address as the first line
// of standard output and serves until SIGINT or SIGTERM. Returns the exit code.
int run_test_bridge(SetupFn setup);

}  // namespace zept::shell
