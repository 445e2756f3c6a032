// The update download from a local HTTPS server: throughput of a 200 MB package with one progress
// event per piece written to a null sink, beside the curl command line fetching the same package;
// the time from the last byte to the end of the install (verification and replace), beside
// `minisign -V` of the same package; and the growth of the peak resident memory during the
// download. curl and minisign are peers for comparison only; bench/install-bench-deps.sh
// installs them when missing. The server runs in a child process so that its memory does not
// count.

#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "events/payloads.hpp"
#include "support/file_text.hpp"
#include "support/https_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater.hpp"

namespace {

using namespace zept;
using Seconds = std::chrono::duration<double>;
constexpr std::size_t k_package_bytes = 200u * 1000 * 1000;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field))
      return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Writes the package (a real x86-64 program, then pseudo-random bytes) and returns its BLAKE2b-512.
testing_support::MinisignKeys::Digest write_package(const std::filesystem::path& path) {
  std::string head = testing_support::read_file_text("/bin/true");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<unsigned char> block(1 << 20);
  std::size_t written = 0;
  std::uint32_t x = 12345;
  while (written < k_package_bytes) {
    std::size_t n = std::min(block.size(), k_package_bytes - written);
    std::size_t from = 0;
    if (written == 0) {
      std::copy(head.begin(), head.end(), block.begin());
      from = head.size();
    }
    for (std::size_t i = from; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      block[i] = static_cast<unsigned char>(x >> 24);
    }
    std::fwrite(block.data(), 1, n, out);
    crypto_generichash_update(&state, block.data(), n);
    written += n;
  }
  std::fclose(out);
  testing_support::MinisignKeys::Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The child: serves the manifest and the package from its file, and reports its port on `report`.
[[noreturn]] void serve(const std::filesystem::path& package, const std::string& signature,
                        int report, int stop) {
  testing_support::HttpsServer server;
  const auto size = std::filesystem::file_size(package);
  server.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    auto fd = std::make_shared<int>(::open(package.c_str(), O_RDONLY));
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> buffer(std::min<std::size_t>(length, 1 << 16));
          const ssize_t n = ::pread(*fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
          return n > 0 && sink.write(buffer.data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(*fd); });
  });
  std::string manifest;
  server.routes().Get("/alpha/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.start();
  manifest = R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":")" + server.url("/pkg") +
             R"(","signature":")" + signature + R"("}}})";
  const std::string line = std::to_string(server.port()) + " " + server.ca_file().string() + "\n";
  (void)!::write(report, line.data(), line.size());
  char byte;
  (void)!::read(stop, &byte, 1);  // until the parent closes its end
  std::_Exit(0);
}

double run_seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  return rc == 0 ? seconds : -1;
}

}  // namespace

int main() {
  testing_support::TempDir dir;
  const auto package = dir.path() / "package";
  testing_support::MinisignKeys keys;
  const std::string signature = keys.sign_digest(write_package(package));
  {
    // The same key and signature as minisign files, for the peer.
    auto decode = [](const std::string& text) {
      std::string out(text.size(), '\0');
      std::size_t length = 0;
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
      out.resize(length);
      return out;
    };
    std::ofstream(dir.path() / "key.pub") << decode(keys.public_key());
    std::ofstream(dir.path() / "package.minisig") << decode(signature);
  }

  int report[2], stop[2];
  if (::pipe(report) != 0 || ::pipe(stop) != 0)
    return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    serve(package, signature, report[1], stop[0]);
  }
  ::close(report[1]);
  ::close(stop[0]);
  char buffer[4096] = {};
  const ssize_t got = ::read(report[0], buffer, sizeof buffer - 1);
  if (got <= 0)
    return 1;
  const std::string line(buffer, static_cast<std::size_t>(got));
  const int port = std::atoi(line.c_str());
  const std::string ca_file = line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1);
  const std::string url = "https://127.0.0.1:" + std::to_string(port);

  const double curl_seconds =
      run_seconds("curl -s -o /dev/null --cacert " + ca_file + " " + url + "/pkg 2>/dev/null");

  auto updater = updater::Updater::create(
      {.endpoints = {url + "/alpha/latest.json"}, .pubkey = keys.public_key(), .ca_file = ca_file},
      *SemVer::parse("0.3.3"));
  if (!updater)
    return 1;
  auto update = updater->check();
  if (!update || !*update) {
    std::fprintf(stderr, "check failed\n");
    return 1;
  }
  const auto executable = dir.path() / "zept";
  std::ofstream(executable) << "old";

  // The events go where a front end would read them, here nowhere; their text is still made.
  std::uint64_t received = 0, events = 0, event_bytes = 0;
  std::chrono::steady_clock::time_point last_byte;
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
  const long rss_before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto installed = updater->download_and_install(
      **update, {executable, {}},
      {.on_piece =
           [&](std::uint64_t n, std::optional<std::uint64_t> total) {
             received += n;
             event_bytes +=
                 json::to_json_text(events::make_update_progress(received, total)).size();
             ++events;
           },
       .on_end = [&] { last_byte = std::chrono::steady_clock::now(); }});
  const auto ready = std::chrono::steady_clock::now();
  const long peak = status_kib("VmHWM:");
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().text().c_str());
    return 1;
  }
  const double download_seconds = Seconds(last_byte - start).count();
  const double install_seconds = Seconds(ready - last_byte).count();
  const double minisign_seconds = run_seconds(
      "minisign -Vq -p " + (dir.path() / "key.pub").string() + " -m " + package.string() + " -x " +
      (dir.path() / "package.minisig").string() + " >/dev/null 2>&1");

  ::close(stop[1]);
  ::waitpid(child, nullptr, 0);

  const double megabytes = static_cast<double>(k_package_bytes) / 1e6;
  std::printf("package: %.0f MB, %llu progress events (%llu bytes of event text)\n", megabytes,
              static_cast<unsigned long long>(events),
              static_cast<unsigned long long>(event_bytes));
  std::printf("download throughput: %.1f MB/s (updater)", megabytes / download_seconds);
  if (curl_seconds > 0) {
    std::printf(", %.1f MB/s (curl command line)\n", megabytes / curl_seconds);
  } else {
    std::printf(", curl command line not available\n");
  }
  std::printf("last byte to installed: %.3f s (verification and replace; limit 2 s)",
              install_seconds);
  if (minisign_seconds > 0) {
    std::printf(", minisign -V: %.3f s\n", minisign_seconds);
  } else {
    std::printf(", minisign not available (bench/install-bench-deps.sh)\n");
  }
  std::printf("peak resident memory growth during the download: %.1f MiB (limit 16 MiB)\n",
              static_cast<double>(peak - rss_before) / 1024.0);
  return 0;
}
