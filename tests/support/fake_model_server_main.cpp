// The fake model server as a program of its own, for clients outside the test program (the
// official SDK, a client inside a network namespace):
//   fake_model_server [--bind ADDRESS] FIXTURE.json
// It prints one JSON line {"event": "listening", "port": N}, then one line per accepted
// connection and per request, and stops when its standard input closes.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "support/fake_model_server.hpp"

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  std::string fixture;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bind" && i + 1 < argc) {
      address = argv[++i];
    } else {
      fixture = arg;
    }
  }
  if (fixture.empty()) {
    std::fprintf(stderr, "usage: fake_model_server [--bind ADDRESS] FIXTURE.json\n");
    return 2;
  }
  try {
    zept::testing_support::FakeModelServer server(
        zept::testing_support::load_fake_responses(fixture), address);
    std::mutex out;
    auto print = [&](const nlohmann::json& line) {
      std::lock_guard lock(out);
      std::cout << line.dump() << std::endl;
    };
    server.on_log(print);
    server.release();
    print({{"event", "listening"}, {"port", server.port()}});
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_model_server: %s\n", error.what());
    return 1;
  }
  return 0;
}
