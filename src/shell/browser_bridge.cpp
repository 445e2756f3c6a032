#include "shell/browser_bridge.hpp"

#include <signal.h>
#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/stop_signals.hpp"
#include "base/text.hpp"

namespace zept::shell {

namespace {
constexpr std::string_view k_log_target = "zept_lib::shell::test_bridge";
// The cookie that lets the browser load the front end's files (scripts, styles, the pages of
// the windows a page opens), which cannot carry the token in a header.
constexpr std::string_view k_cookie_name = "zept_files";
constexpr auto k_keepalive_interval = std::chrono::seconds(15);
}  // namespace

// The open event streams. Each stream has its own queue, so a slow reader delays no other, and
// the window label of its page, so that an event sent to one window reaches only that window's
// pages.
class SseHub : public PageEvents {
 public:
  struct Client {
    std::string label;
    std::deque<std::string> queue;
    bool closed = false;
  };

  std::shared_ptr<Client> connect(std::string label) {
    auto client = std::make_shared<Client>();
    client->label = std::move(label);
    std::lock_guard lock(m_mutex);
    if (m_closed)
      client->closed = true;
    m_clients.push_back(client);
    return client;
  }
  void disconnect(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(m_mutex);
    m_clients.remove(client);
  }

  // Waits for the next message of the client; nothing after the deadline, and false when the
  // hub is closed.
  bool next(const std::shared_ptr<Client>& client, std::string& out) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, k_keepalive_interval,
                       [&] { return client->closed || !client->queue.empty(); });
    if (client->closed)
      return false;
    if (client->queue.empty()) {
      out = ": keepalive\n\n";
    } else {
      out = std::move(client->queue.front());
      client->queue.pop_front();
    }
    return true;
  }

  bool emit(std::string_view name, std::string_view payload_json) override {
    return deliver({}, name, payload_json);
  }
  bool emit_to(std::string_view label, std::string_view name,
               std::string_view payload_json) override {
    return deliver(label, name, payload_json);
  }

  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (auto& client : m_clients)
      client->closed = true;
    m_changed.notify_all();
  }

 private:
  // To every stream, or to those of one window label; false when no stream took the event.
  bool deliver(std::optional<std::string_view> label, std::string_view name,
               std::string_view payload_json) {
    std::string message = "event: " + std::string(name) + "\n";
    // A data field ends at a line break, so a payload with line breaks takes several data
    // lines, which the reader joins again with line breaks.
    for (auto line : text::split(payload_json, '\n')) {
      message += "data: ";
      message += line;
      message += "\n";
    }
    message += "\n";
    std::lock_guard lock(m_mutex);
    bool taken = false;
    for (auto& client : m_clients) {
      if (label && client->label != *label)
        continue;
      client->queue.push_back(message);
      taken = true;
    }
    if (taken)
      m_changed.notify_all();
    return taken;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::list<std::shared_ptr<Client>> m_clients;
  bool m_closed = false;
};

namespace {

// The largest argument a user can send is a chat export of up to 256 MiB, carried as one JSON
// string, whose escapes make it longer; twice that holds any real export.
constexpr std::size_t k_max_body_bytes = 2 * 256 * 1024 * 1024 + 64 * 1024;

std::string fresh_token() {
  if (sodium_init() < 0)
    std::abort();  // libsodium cannot work at all without it
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool same_token(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string cookie_value(const http::Request& req, std::string_view name) {
  for (const auto& [header, value] : req.headers) {
    if (header != "cookie")
      continue;
    for (auto part : text::split(value, ';')) {
      auto item = text::trim(part);
      if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
        return std::string(item.substr(name.size() + 1));
      }
    }
  }
  return {};
}

http::Response refusal(std::string why) {
  return http::Response::text(403, std::move(why));
}

// The window label of the page that sent a request: a page opened as a window carries it in its
// address (`?label=`) and its commands send it in a header; without one the page is the main
// window.
std::optional<std::string> page_label(std::optional<std::string> given) {
  if (!given)
    return std::string("main");
  if (!valid_window_label(*given))
    return std::nullopt;
  return given;
}

constexpr std::string_view k_label_text =
    "invalid window label: labels may only hold letters, digits, `-`, `/`, `:` and `_`";

http::Response json_answer(int status, std::string body) {
  http::Response response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(body);
  return response;
}

}  // namespace

BrowserBridge::BrowserBridge(std::shared_ptr<const AppContext> context)
    : m_context(std::move(context)),
      m_server(std::make_unique<http::Server>(http::Limits{.max_body_bytes = k_max_body_bytes})),
      m_hub(std::make_shared<SseHub>()),
      m_token(fresh_token()),
      m_files_key(fresh_token()) {}

BrowserBridge::~BrowserBridge() {
  stop();
}

std::shared_ptr<PageEvents> BrowserBridge::events() const {
  return m_hub;
}

Result<std::string> BrowserBridge::bind(int port) {
  m_port = ZEPT_TRY(m_server->bind(port));
  return fmt::format("http://127.0.0.1:{}/?token={}", m_port, m_token);
}

std::optional<http::Response> BrowserBridge::screen(const http::Request& req) const {
  // The Host header must name our address, so that a page of another site whose name was made
  // to point at 127.0.0.1 cannot reach the bridge; a foreign Origin is another site's page
  // calling us. All of it is decided from the head, before any body is read.
  const std::string* host = req.header("host");
  if (host == nullptr || (*host != fmt::format("127.0.0.1:{}", m_port) &&
                          *host != fmt::format("localhost:{}", m_port))) {
    return refusal("forbidden: the Host header does not name this server");
  }
  if (const std::string* origin = req.header("origin")) {
    if (*origin != fmt::format("http://127.0.0.1:{}", m_port) &&
        *origin != fmt::format("http://localhost:{}", m_port)) {
      return refusal("forbidden: foreign origin");
    }
  }
  auto by_query = req.query_param("token");
  const std::string* by_header = req.header("x-zept-token");
  if ((by_query && same_token(*by_query, m_token)) ||
      (by_header != nullptr && same_token(*by_header, m_token))) {
    return std::nullopt;
  }
  // Cookies are not kept apart by port: the browser sends ours to every page of 127.0.0.1, also
  // to another program's, which so learns its value, and with that program's page's requests to
  // us. So the cookie holds a key of its own, not the token, and it only serves the front end's
  // files, which are the same for everyone; a command or an event stream needs the token itself,
  // which only our own pages hold.
  if (!same_token(cookie_value(req, k_cookie_name), m_files_key))
    return refusal("forbidden: missing or wrong token");
  if (req.method != "GET" || req.path == "/events" || req.path.starts_with("/ipc")) {
    return refusal("forbidden: commands and events need the token, not only the cookie");
  }
  return std::nullopt;
}

http::Response BrowserBridge::handle(http::Request& req) {
  http::Response response;
  if (req.method == "POST" && req.path.starts_with("/ipc/")) {
    response = handle_command(req);
  } else if (req.method == "POST" && req.path == "/ipc") {
    response = http::Response::text(404, "no command named: the address is /ipc/<command>");
  } else if (req.method == "GET" && req.path == "/events") {
    response = handle_events(req);
  } else if (req.method == "GET") {
    response = serve_file(req);
  } else {
    response = http::Response::text(405, "only GET and POST are served");
  }
  if (!same_token(cookie_value(req, k_cookie_name), m_files_key)) {
    response.headers.emplace_back(
        "Set-Cookie",
        fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", k_cookie_name, m_files_key));
  }
  return response;
}

http::Response BrowserBridge::handle_command(const http::Request& req) {
  std::string command = http::percent_decode(std::string_view(req.path).substr(5), false);
  if (command.empty()) {
    return http::Response::text(404, "no command named: the address is /ipc/<command>");
  }
  const std::string* header = req.header("x-zept-window");
  auto label = page_label(header ? std::optional<std::string>(*header) : std::nullopt);
  if (!label)
    return json_answer(400, json::dump(json::Value(std::string(k_label_text))));
  json::Value args = json::Value::object();
  if (!text::is_blank(req.body)) {
    auto parsed = read_payload(req.body);
    if (!parsed)
      return json_answer(400, json::dump(json::Value(parsed.error().text())));
    args = std::move(*parsed);
  }
  auto answer = std::make_shared<std::promise<InvokeResult>>();
  auto done = answer->get_future();
  Invocation call{command, std::move(args), std::move(*label),
                  Reply([answer](InvokeResult result) { answer->set_value(std::move(result)); })};
  m_router->route(std::move(call), CallOrigin::ours());
  auto result = done.get();
  if (result)
    return json_answer(200, std::move(*result));
  return json_answer(400, json::dump(json::Value(result.error())));
}

http::Response BrowserBridge::handle_events(const http::Request& req) {
  auto label = page_label(req.query_param("label"));
  if (!label)
    return http::Response::text(400, std::string(k_label_text));
  http::Response response;
  response.content_type = "text/event-stream";
  response.headers.emplace_back("Cache-Control", "no-store");
  auto client = m_hub->connect(std::move(*label));
  response.stream = [hub = m_hub, client](http::StreamSink& sink) {
    // The first write tells the reader that the stream is subscribed.
    std::string message = ": connected\n\n";
    bool open = sink.write(message);
    while (open && hub->next(client, message))
      open = sink.write(message);
    hub->disconnect(client);
  };
  return response;
}

http::Response BrowserBridge::serve_file(const http::Request& req) const {
  auto file = m_context->embedded_files.resolve(req.path);
  if (!file)
    return http::Response::text(404, "not found");
  http::Response response;
  std::string type(file->content_type);
  if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") {
    type += "; charset=utf-8";
  }
  response.content_type = std::move(type);
  if (file->content_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy",
                                  m_context->embedded_files.content_security_policy());
    response.headers.emplace_back("Cache-Control", "no-store");
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // A page of another local program could otherwise show ours in a frame and have it clicked.
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.body = std::move(file->bytes);
  return response;
}

void BrowserBridge::run(InvokeFn invoke) {
  m_router = std::make_unique<CommandRouter>(m_context, std::move(invoke));
  add_common_module_commands(*m_router, m_hub);
  m_server->run([this](const http::Request& head) { return screen(head); },
                [this](http::Request& req) { return handle(req); });
}

void BrowserBridge::stop() {
  m_server->stop();
  m_hub->close();
}

int run_browser_bridge(SetupFn setup, std::function<void()> on_stopping) {
  // SIGINT and SIGTERM end the bridge in order, whichever thread they reach.
  StopSignals stop_signals({SIGINT, SIGTERM});

  auto context = create_app_context();
  BrowserBridge bridge(context);
  auto address = bridge.bind();
  if (!address) {
    std::fprintf(stderr, "error while running ZEPT: %s\n", address.error().display().c_str());
    return 1;
  }
  auto invoke = setup(bridge.events());
  if (!invoke) {
    std::fprintf(stderr, "%s\n", setup_failure_text(invoke.error()).c_str());
    return 1;
  }
  std::printf("%s\n", address->c_str());
  std::fflush(stdout);
  log::info(k_log_target, "browser bridge listening on 127.0.0.1:{}", bridge.port());

  std::thread waiter([&] {
    int signal_number = stop_signals.wait();
    if (signal_number != 0)
      log::info(k_log_target, "stopping on signal {}", signal_number);
    // No new request is taken; the commands being served answer, and runs are cancelled so
    // that those waiting for a run get its end.
    bridge.stop();
    if (on_stopping)
      on_stopping();
  });
  bridge.run(std::move(*invoke));
  stop_signals.release();  // the server may also end for another reason
  waiter.join();
  return 0;
}

}  // namespace zept::shell
