#pragma once

// A fake web server on one address, port 0: pages by path with their status, headers and body,
// every request logged. It serves the page fetch's tests as an ordinary public site.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_model_server.hpp"

namespace zept::testing_support {

struct WebPage {
  int status = 200;
  // Sent as given; no Content-Type is added when none is named.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static WebPage html(std::string body, std::string content_type = "text/html; charset=utf-8") {
    return {200, {{"Content-Type", std::move(content_type)}}, std::move(body)};
  }
  static WebPage redirect(std::string location, int status = 302) {
    return {status, {{"Location", std::move(location)}}, {}};
  }
};

class FakeWebServer {
 public:
  explicit FakeWebServer(const std::string& address = "127.0.0.1");
  ~FakeWebServer();
  FakeWebServer(const FakeWebServer&) = delete;
  FakeWebServer& operator=(const FakeWebServer&) = delete;

  int port() const { return m_port; }
  // A path without a page answers 404.
  void set(const std::string& path, WebPage page);
  std::vector<LoggedRequest> requests() const;

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::map<std::string, WebPage> m_pages;
  std::vector<LoggedRequest> m_requests;
};

}  // namespace zept::testing_support
