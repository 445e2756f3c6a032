// The memory a large request body costs the real `zept --serve`: the peak resident memory
// (VmHWM) of the process after a body of 600 MiB in chunks (past the bound of 512 MiB and
// 64 KiB, answered 413) and after one of 500 MiB with its length announced (accepted; its
// arguments do not read). The target: under 600 MB for either.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/loopback_client.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zept::testing_support;
constexpr std::size_t k_mib = 1024 * 1024;

// Sends the head and then `mib` pieces of 1 MiB (each framed as a chunk when `chunked`), and
// reads the answer; its status, or 0.
int send_body(const ServeProcess& serve, bool chunked, int mib) {
  LoopbackConnection client(serve.port);
  std::string head =
      "POST /ipc/submit_feedback HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port) +
      "\r\nX-Zept-Token: " + serve.token + "\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                  : "Content-Length: " + std::to_string(mib * k_mib) + "\r\n\r\n";
  if (!client.send(head))
    return 0;
  const std::string piece(k_mib, 'x');
  const std::string chunk = "100000\r\n" + piece + "\r\n";
  std::thread sender([&] {
    for (int i = 0; i < mib; ++i) {
      if (!client.send(chunked ? chunk : piece))
        return;
    }
    if (chunked)
      client.send("0\r\n\r\n");
  });
  auto answer = client.read_answer(std::chrono::seconds(600));
  client.closed_within(std::chrono::seconds(60));
  sender.join();
  return answer ? answer->status : 0;
}

}  // namespace

int main() {
  int status = 0;
  struct Case {
    const char* what;
    bool chunked;
    int mib;
  };
  for (const Case& c :
       {Case{"600 MiB in chunks", true, 600}, Case{"500 MiB, length announced", false, 500}}) {
    TempDir home;
    ServeProcess serve(home.path());
    if (!serve.wait_for_address()) {
      std::fprintf(stderr, "zept --serve printed no address\n");
      return 1;
    }
    const long before = resident_kib(serve.pid());
    const int answer = send_body(serve, c.chunked, c.mib);
    const long peak = peak_resident_kib(serve.pid());
    const double peak_mb = static_cast<double>(peak) * 1024 / 1e6;
    std::printf("%-28s answered %d; resident before %.0f MB, peak %.0f MB (target under 600 MB)\n",
                c.what, answer, static_cast<double>(before) * 1024 / 1e6, peak_mb);
    if (answer == 0 || peak_mb >= 600)
      status = 1;
  }
  return status;
}
