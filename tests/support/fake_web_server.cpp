#include "support/fake_web_server.hpp"

#include <cctype>
#include <chrono>

#include "support/wait_for.hpp"

namespace zept::testing_support {

FakeWebServer::FakeWebServer(const std::string& address) {
  m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    LoggedRequest logged{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      logged.headers[lower] = value;
    }
    m_requests.push_back(std::move(logged));
    auto found = m_pages.find(request.path);
    if (found == m_pages.end()) {
      response.status = 404;
      response.body = "no such page";
      return;
    }
    response.status = found->second.status;
    for (const auto& [name, value] : found->second.headers)
      response.set_header(name, value);
    response.body = found->second.body;
  });
  m_port = m_server.bind_to_any_port(address);
  // Bound already, so connections wait in the backlog until the loop takes them. A stop that
  // came before the loop runs would be lost, so the constructor waits for the loop.
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  if (m_port > 0) {
    wait_or_throw([this] { return m_server.is_running(); }, "the fake web server starting");
  }
}

FakeWebServer::~FakeWebServer() {
  m_server.stop();
  if (m_thread.joinable())
    m_thread.join();
}

void FakeWebServer::set(const std::string& path, WebPage page) {
  std::lock_guard lock(m_mutex);
  m_pages[path] = std::move(page);
}

std::vector<LoggedRequest> FakeWebServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

}  // namespace zept::testing_support
