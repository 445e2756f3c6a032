#include "shell/test_bridge.hpp"

#include <httplib.h>
#include <signal.h>
#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"

namespace zept::shell {

namespace {
constexpr std::string_view k_log_target = "zept_lib::shell::test_bridge";
constexpr std::string_view k_cookie_name = "zept_token";
constexpr auto k_keepalive_interval = std::chrono::seconds(15);
}  // namespace

// The open event streams. Each stream has its own queue, so a slow reader delays no other.
class SseHub : public PageEvents {
 public:
  struct Client {
    std::deque<std::string> queue;
    bool closed = false;
  };

  std::shared_ptr<Client> connect() {
    auto client = std::make_shared<Client>();
    std::lock_guard lock(m_mutex);
    if (m_closed) client->closed = true;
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
    if (client->closed) return false;
    if (client->queue.empty()) {
      out = ": keepalive\n\n";
    } else {
      out = std::move(client->queue.front());
      client->queue.pop_front();
    }
    return true;
  }

  bool emit(std::string_view name, std::string_view payload_json) override {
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
    if (m_clients.empty()) return false;
    for (auto& client : m_clients) client->queue.push_back(message);
    m_changed.notify_all();
    return true;
  }

  // Pages in a browser carry no window label; every stream receives the event.
  bool emit_to(std::string_view, std::string_view name, std::string_view payload_json) override {
    return emit(name, payload_json);
  }

  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (auto& client : m_clients) client->closed = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::list<std::shared_ptr<Client>> m_clients;
  bool m_closed = false;
};

namespace {

std::string fresh_token() {
  if (sodium_init() < 0) std::abort();  // libsodium cannot work at all without it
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

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    auto header = req.get_header_value("Cookie", i);
    for (auto part : text::split(header, ';')) {
      auto item = text::trim(part);
      if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
        return std::string(item.substr(name.size() + 1));
      }
    }
  }
  return {};
}

void refuse(httplib::Response& res, std::string_view why) {
  res.status = 403;
  res.set_content(std::string(why), "text/plain; charset=utf-8");
}

}  // namespace

TestBridge::TestBridge(std::shared_ptr<const AppContext> context)
    : m_context(std::move(context)),
      m_server(std::make_unique<httplib::Server>()),
      m_hub(std::make_shared<SseHub>()),
      m_token(fresh_token()) {
  // Event streams and long commands (a run resolves when it ends) each hold a worker, so the
  // pool is larger than the library's default.
  m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
}

TestBridge::~TestBridge() { stop(); }

std::shared_ptr<PageEvents> TestBridge::events() const { return m_hub; }

Result<std::string> TestBridge::bind(int port) {
  if (port == 0) {
    port = m_server->bind_to_any_port("127.0.0.1");
  } else if (!m_server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return fail(AppError::plain("cannot listen on 127.0.0.1"));
  m_port = port;
  install_routes();
  return fmt::format("http://127.0.0.1:{}/?token={}", m_port, m_token);
}

void TestBridge::install_routes() {
  auto& server = *m_server;
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The Host header must name our address, so that a page of another site whose name was
    // made to point at 127.0.0.1 cannot reach the bridge; a foreign Origin is another site's
    // page calling us.
    auto host = req.get_header_value("Host");
    if (host != fmt::format("127.0.0.1:{}", m_port) && host != fmt::format("localhost:{}", m_port)) {
      refuse(res, "forbidden: the Host header does not name this server");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      auto origin = req.get_header_value("Origin");
      if (origin != fmt::format("http://127.0.0.1:{}", m_port) &&
          origin != fmt::format("http://localhost:{}", m_port)) {
        refuse(res, "forbidden: foreign origin");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    bool by_query = req.has_param("token") && same_token(req.get_param_value("token"), m_token);
    bool by_header = req.has_header("X-Zept-Token") &&
                     same_token(req.get_header_value("X-Zept-Token"), m_token);
    bool by_cookie = same_token(cookie_value(req, k_cookie_name), m_token);
    if (!by_query && !by_header && !by_cookie) {
      refuse(res, "forbidden: missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!by_cookie) {
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                               k_cookie_name, m_token));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string command = req.matches[1];
    json::Value args = json::Value::object();
    if (!text::is_blank(req.body)) {
      auto parsed = json::parse_text(req.body);
      if (!parsed || !parsed->is_object()) {
        res.status = 400;
        res.set_content(json::dump(json::Value(fmt::format(
                            "invalid args for command `{}`: the arguments must be a JSON object",
                            command))),
                        "application/json");
        return;
      }
      args = std::move(*parsed);
    }
    auto answer = std::make_shared<std::promise<InvokeResult>>();
    auto done = answer->get_future();
    Invocation call{command, std::move(args), "main",
                    Reply([answer](InvokeResult result) { answer->set_value(std::move(result)); })};
    m_router->route(std::move(call), CallOrigin::ours());
    auto result = done.get();
    if (result) {
      res.set_content(*result, "application/json");
    } else {
      res.status = 400;
      res.set_content(json::dump(json::Value(result.error())), "application/json");
    }
  });

  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto client = m_hub->connect();
    auto first = std::make_shared<bool>(true);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client, first](std::size_t, httplib::DataSink& sink) {
          // The first write tells the reader that the stream is subscribed.
          std::string message = ": connected\n\n";
          if (!*first && !m_hub->next(client, message)) return false;
          *first = false;
          return sink.write(message.data(), message.size());
        },
        [this, client](bool) { m_hub->disconnect(client); });
  });

  auto serve_file = [this](const httplib::Request& req, httplib::Response& res) {
    auto file = m_context->embedded_files.resolve(req.path);
    if (!file) {
      res.status = 404;
      return;
    }
    std::string type(file->content_type);
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") {
      type += "; charset=utf-8";
    }
    if (file->content_type == "text/html") {
      res.set_header("Content-Security-Policy", m_context->embedded_files.content_security_policy());
      res.set_header("Cache-Control", "no-store");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(file->bytes), type);
  };
  server.Get(".*", serve_file);
}

void TestBridge::run(InvokeFn invoke) {
  m_router = std::make_unique<CommandRouter>(m_context, std::move(invoke));
  add_common_module_commands(*m_router, m_hub);
  m_in_run = true;
  if (!m_stop_requested) m_server->listen_after_bind();
  m_run_returned = true;
}

void TestBridge::stop() {
  m_stop_requested = true;
  m_hub->close();
  if (!m_in_run) return;  // `run` sees the request and does not listen
  // The server ignores a stop before it runs, so wait until it does (or has ended).
  while (!m_server->is_running() && !m_run_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_server->stop();
}

int run_test_bridge(SetupFn setup) {
  // SIGINT and SIGTERM are taken by one waiting thread, which stops the server; every other
  // thread, started after this, inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto context = create_app_context();
  TestBridge bridge(context);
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
  log::info(k_log_target, "test bridge listening on 127.0.0.1:{}", bridge.port());

  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    bridge.stop();
  });
  bridge.run(std::move(*invoke));
  // The server may also end for another reason; wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace zept::shell
