#pragma once

// A fake update server over real HTTPS on 127.0.0.1: each path answers with a reply that the
// test sets and may change between requests (a manifest, a package, a status, a redirect).

#include <map>
#include <mutex>
#include <string>

#include "support/file_text.hpp"
#include "support/https_server.hpp"

namespace zept::testing_support {

struct UpdateReply {
  enum class Body {
    Whole,          // with its Content-Length
    Chunked,        // no Content-Length
    ChunkedLength,  // chunked, and also a Content-Length header of `announced`
    Cut,            // announces the whole length, sends half and closes
    Redirect,       // 302 to `location`
    Endless,        // chunked, `body` repeated without end
    Huge,           // announces `announced` bytes and sends `body` repeated to that length
  };
  int status = 200;
  std::string body;
  Body kind = Body::Whole;
  std::string content_type = "application/json";
  std::string announced;
  std::string location;

  static UpdateReply whole(std::string body, int status = 200) {
    UpdateReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
  static UpdateReply with(Body kind, std::string body, std::string announced = "") {
    UpdateReply reply = whole(std::move(body));
    reply.kind = kind;
    reply.announced = std::move(announced);
    return reply;
  }
  static UpdateReply redirect(std::string location) {
    UpdateReply reply = with(Body::Redirect, "");
    reply.location = std::move(location);
    return reply;
  }
};

class UpdateServer {
  static constexpr std::size_t k_slice = 10000;

 public:
  UpdateServer() {
    m_https.routes().Get(
        ".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    m_https.start();
  }

  void set(const std::string& path, UpdateReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_replies.clear();
  }
  std::string url(const std::string& path) const { return m_https.url(path); }
  int port() const { return m_https.port(); }
  std::string ca_file() const { return m_https.ca_file().string(); }
  std::vector<HttpsServer::SeenRequest> seen() { return m_https.seen(); }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    UpdateReply reply;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_replies.find(req.path);
      if (it == m_replies.end()) {
        res.status = 404;
        return;
      }
      reply = it->second;
    }
    res.status = reply.status;
    auto body = std::make_shared<std::string>(std::move(reply.body));
    switch (reply.kind) {
      case UpdateReply::Body::Whole:
        res.set_content(*body, reply.content_type);
        break;
      case UpdateReply::Body::ChunkedLength:
        res.set_header("Content-Length", reply.announced);
        [[fallthrough]];
      case UpdateReply::Body::Chunked:
        res.set_chunked_content_provider(
            reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              return sink.write(body->data() + offset, std::min(k_slice, body->size() - offset));
            });
        break;
      case UpdateReply::Body::Cut:
        res.set_content_provider(body->size(), reply.content_type,
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= body->size() / 2)
                                     return false;  // the connection drops
                                   return sink.write(body->data() + offset,
                                                     std::min(k_slice, body->size() / 2 - offset));
                                 });
        break;
      case UpdateReply::Body::Redirect:
        res.set_redirect(reply.location);
        break;
      case UpdateReply::Body::Endless:
        res.set_chunked_content_provider(reply.content_type,
                                         [body](std::size_t, httplib::DataSink& sink) {
                                           return sink.write(body->data(), body->size());
                                         });
        break;
      case UpdateReply::Body::Huge:
        res.set_content_provider(std::stoull(reply.announced), reply.content_type,
                                 [body](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(body->data(), std::min(length, body->size()));
                                 });
        break;
    }
  }

  // The server goes first and stops before the replies it reads are gone.
  std::mutex m_mutex;
  std::map<std::string, UpdateReply> m_replies;
  HttpsServer m_https;
};

// A release manifest of `version` with a package for this platform.
inline std::string release_manifest(const std::string& version,
                                    const std::string& url = "https://x/p",
                                    const std::string& signature = "s",
                                    const std::string& extra_members = "") {
  return R"({"version":")" + version + R"(",)" + extra_members +
         R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature +
         R"("}}})";
}

// A package that passes as an executable of this platform: a real x86-64 program followed by
// enough bytes to arrive in many pieces.
inline std::string x86_64_package() {
  std::string bytes = read_file_text("/bin/true");
  for (int i = 0; bytes.size() < 300000; ++i)
    bytes.push_back(static_cast<char>(i * 31));
  return bytes;
}

}  // namespace zept::testing_support
