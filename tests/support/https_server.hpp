#pragma once

// A real HTTPS server on 127.0.0.1 (a free port) for tests of HTTPS clients, with a certificate
// for 127.0.0.1 made at start by OpenSSL's libcrypto. The certificate is its own authority; its
// PEM file is what a client is told to trust. Routes are plain cpp-httplib handlers; each
// request's path and Accept header are recorded.

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace zept::testing_support {

class HttpsServer {
 public:
  struct SeenRequest {
    std::string path;
    std::string accept;
  };

  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Add routes before `start`.
  httplib::Server& routes() { return *m_server; }
  void start();

  int port() const { return m_port; }
  std::string url(const std::string& path) const;
  // The PEM file of the certificate, to be trusted by clients.
  const std::filesystem::path& ca_file() const { return m_ca_file; }
  std::vector<SeenRequest> seen();

 private:
  TempDir m_dir;
  std::filesystem::path m_ca_file;
  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::vector<SeenRequest> m_seen;
};

}  // namespace zept::testing_support
