/*
 * Builds a throwaway self-signed certificate in memory, saves its public half as a PEM file for
 * clients to trust, and serves HTTPS with it. Construction prepares the certificate and server but
 * opens no port, so routes can be added before `start` binds one and runs the accept loop on its
 * own thread. Server threads and the test share the request log under a mutex.
 */
#include "support/https_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "support/wait_for.hpp"

namespace zept::testing_support {

namespace {

// The certificate is both issuer and subject in the context, and "hash" is computed from its
// public key, so the key must be set before this is called. X509_add_ext stores a copy, which is
// why the extension is freed here.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr)
    throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A self-signed certificate for the address 127.0.0.1 that may also act as its own authority.
std::pair<X509*, EVP_PKEY*> make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr)
    throw std::runtime_error("cannot make a key");
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(cert, 2);
  // The shift keeps the serial non-negative where long has 32 bits: 0xFFFFFFFF becomes 0x7FFFFFFF.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() >> 1));
  // Valid from an hour ago, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(cert, key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign");
  // The caller owns both and must free them.
  return {cert, key};
}

}  // namespace

HttpsServer::HttpsServer() {
  auto [cert, key] = make_certificate();
  m_ca_file = m_dir.path() / "ca.pem";
  FILE* out = std::fopen(m_ca_file.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  // The server takes copies of both.
  m_server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!m_server->is_valid())
    throw std::runtime_error("the HTTPS server cannot start");
  m_server->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back({req.path, req.get_header_value("Accept")});
  });
}

HttpsServer::~HttpsServer() {
  // Stopping ends the listen loop, without which the join would never return; if `start` never
  // ran, there is no thread to join.
  m_server->stop();
  if (m_thread.joinable())
    m_thread.join();
}

void HttpsServer::start() {
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0)
    throw std::runtime_error("cannot bind 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // A stop that comes before the loop runs is lost, so the loop must be running first.
  wait_or_throw([this] { return m_server->is_running(); }, "the HTTPS test server starting");
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<HttpsServer::SeenRequest> HttpsServer::seen() {
  std::lock_guard lock(m_mutex);
  return m_seen;
}

}  // namespace zept::testing_support
