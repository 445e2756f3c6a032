// Times the browser bridge as the browser and the end-to-end tests use it: POST
// /ipc/get_runtime_status on kept-alive loopback connections, against the real setup step and
// database in a home folder of its own. First 2,000 requests one after the other on one
// connection, then 8 clients at once, each on its own connection; last, 60 commands each on a
// new connection while another process holds 1,100 idle connections without the token (each
// should be answered within a second).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/support/connection_hog.hpp"
#include "../tests/support/loopback_client.hpp"
#include "app/command_table.hpp"
#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "commands/register.hpp"
#include "shell/browser_bridge.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int k_sequential = 2000;
constexpr int k_clients = 8;
constexpr int k_per_client = 2000;
constexpr int k_hogged_connections = 1100;
constexpr int k_hogged_commands = 60;

// Takes its values by copy, so sorting leaves the caller's list as it was. The index is rounded
// down: 0.99 of 2,000 values gives 0.99 * 1999 = 1979.01, so element 1979 of the sorted list. The
// list must not be empty, because size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Sends `count` requests on one connection, one after the other; the time of each in ms, or
// nothing when one failed.
bool time_requests(int port, const std::string& token, int count, std::vector<double>& times) {
  // Connected before any clock starts, so the times cover sending and answering but not the setup
  // of the connection.
  zept::testing_support::LoopbackConnection connection(port);
  if (!connection.valid())
    return false;
  const std::string request =
      zept::testing_support::post_request(port, "/ipc/get_runtime_status", token, "{}");
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!connection.send(request))
      return false;
    auto answer = connection.read_answer(std::chrono::seconds(30));
    if (!answer || answer->status != 200)
      return false;
    // Times gathered before a failure stay in `times`; callers must go by the return value or by
    // the number of entries.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return true;
}

}  // namespace

int main() {
  zept::commands::register_all(zept::app::command_table());
  using namespace zept;
  char pattern[] = "/tmp/zept-bridge-bench-XXXXXX";
  // mkdtemp writes the final name into `pattern` itself, so `home` points into that array and is
  // valid only as long as it.
  const char* home = ::mkdtemp(pattern);
  if (home == nullptr)
    return 1;
  ::setenv("HOME", home, 1);
  ::setenv("ZEPT_LOG", "zept=warn", 1);

  // Declared outside the block so that the bridge and this function's hold on the state are gone
  // before the home folder is removed. A failed phase sets it to 1 and the later phases still run.
  int status = 0;
  {
    auto built = app::setup();
    if (!built) {
      std::fprintf(stderr, "setup failed: %s\n", built.error().display().c_str());
      return 1;
    }
    std::shared_ptr<app::AppState> state = std::move(*built);
    shell::BrowserBridge bridge(shell::create_app_context());
    if (!bridge.bind())
      return 1;
    // The sink is set before the server thread starts, so no command can run without it.
    state->set_event_sink(bridge.events());
    std::thread server([&] {
      // The handler holds its own share of the state for as long as `run` keeps it.
      bridge.run([state](shell::Invocation call) { app::invoke(*state, std::move(call)); });
    });

    std::vector<double> sequential;
    if (!time_requests(bridge.port(), bridge.token(), k_sequential, sequential)) {
      std::fprintf(stderr, "a sequential request failed\n");
      status = 1;
    } else {
      std::printf("%d sequential requests on one kept-alive connection: p50 %.3f ms, p99 %.3f ms\n",
                  k_sequential, percentile(sequential, 0.50), percentile(sequential, 0.99));
    }

    // Sized up front and never resized while the clients run: each thread writes only its own
    // slot, which needs no lock.
    std::vector<std::vector<double>> per_client(k_clients);
    // char rather than bool, because vector<bool> packs its flags into shared words and writes
    // from different threads would race.
    std::vector<char> ok(k_clients, 0);
    auto start = Clock::now();
    {
      std::vector<std::thread> clients;
      for (int i = 0; i < k_clients; ++i) {
        // `i` is captured by value, since the loop changes it while earlier threads are still
        // running.
        clients.emplace_back([&, i] {
          ok[i] = time_requests(bridge.port(), bridge.token(), k_per_client, per_client[i]);
        });
      }
      for (auto& client : clients)
        client.join();
    }
    // Wall time from before the first thread starts until the last is joined, connecting included.
    // With 16,000 requests, 2 seconds would print as 8,000 requests/s.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& times : per_client)
      all.insert(all.end(), times.begin(), times.end());
    if (std::count(ok.begin(), ok.end(), 0) != 0) {
      std::fprintf(stderr, "a concurrent request failed\n");
      status = 1;
    } else {
      std::printf(
          "%d clients at once, %d requests each: p50 %.3f ms, p99 %.3f ms, %.0f requests/s\n",
          k_clients, k_per_client, percentile(all, 0.50), percentile(all, 0.99),
          static_cast<double>(all.size()) / seconds);
    }
    {
      zept::testing_support::ConnectionHog hog(bridge.port(), k_hogged_connections);
      // The commands are timed only once the idle connections are in place; otherwise the figures
      // would describe a lighter load.
      if (!hog.wait_until_holding()) {
        std::fprintf(stderr, "the other process could not open its connections\n");
        status = 1;
      } else {
        std::vector<double> hogged;
        for (int i = 0; i < k_hogged_commands; ++i) {
          // A count of 1 opens a new connection per command and adds one time on success, none on
          // failure, so 60 entries mean that all succeeded.
          if (!time_requests(bridge.port(), bridge.token(), 1, hogged))
            break;
        }
        if (static_cast<int>(hogged.size()) != k_hogged_commands) {
          std::fprintf(stderr, "a command failed while another process held %d connections\n",
                       k_hogged_connections);
          status = 1;
        } else {
          // A slowest time above 1000 ms changes only the printed verdict, not the exit status.
          double slowest = *std::max_element(hogged.begin(), hogged.end());
          std::printf(
              "%d commands on new connections beside %d idle ones of another process: "
              "p50 %.3f ms, slowest %.3f ms (%s)\n",
              k_hogged_commands, k_hogged_connections, percentile(hogged, 0.50), slowest,
              slowest <= 1000.0 ? "within a second" : "OVER A SECOND");
        }
      }
    }
    // Stopping comes before the join, which waits for `run` to return on the server thread.
    bridge.stop();
    server.join();
  }
  std::filesystem::remove_all(home);
  return status;
}
