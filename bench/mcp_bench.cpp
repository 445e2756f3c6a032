// What an MCP tool call costs, measured on real connections.
//
// 1. The tools/call round trip of "echo" over stdio and over HTTP, against the real server from
//    npm (tests/support/mcp_peers, its stdio and streamableHttp modes) and against fakes that
//    answer at once (over stdio this program itself, started with --fake-stdio; over HTTP a
//    cpp-httplib server in this process): 1,000 calls one after another (mean, p50, p99), then
//    1,000 calls from 16 threads at once, each answer checked against its own message so that a
//    lost or mismatched answer counts as unmatched (target: under 1 ms per call against the
//    immediate fake over stdio; none unmatched).
// 2. From a stdio server's death to the failure of a call waiting on it, and the time a call
//    made after it takes to fail (target: under 1 s, and at once).
// 3. The connect time of the real server over stdio: spawn, handshake and tool listing.
//
// Without the npm server (`npm ci` in tests/support/mcp_peers) its lines say so and the rest runs.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/json.hpp"
#include "support/mcp_everything.hpp"
#include "mcp/children.hpp"
#include "mcp/remote_client.hpp"
#include "mcp/stdio_client.hpp"

using namespace zept;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace mcp = tools::mcp;

namespace {

constexpr int k_calls = 1000;
constexpr int k_threads = 16;
constexpr int k_connects = 5;

const fs::path k_everything = testing_support::everything_server();

double micros(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// The answer a server gives to one tools/call: its result, or null.
json::Value answer_to(const json::Value& message) {
  const json::Value& params = message.value("params", json::Value::object());
  const std::string name = params.value("name", "");
  if (name == "echo") {
    const std::string text = "Echo: " + params["arguments"].value("message", "");
    return {{"content", json::Value::array({{{"type", "text"}, {"text", text}}})}};
  }
  if (name == "pid") return {{"pid", ::getpid()}};
  return nullptr;  // "hold": never answered
}

const json::Value& fake_tools() {
  static const json::Value tools = json::Value::array({
      {{"name", "echo"},
       {"inputSchema",
        {{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}}}},
      {{"name", "hold"}},
      {{"name", "pid"}},
  });
  return tools;
}

// The result of one request to the immediate fakes, or null for none.
json::Value fake_result(const json::Value& message) {
  const std::string method = message.value("method", "");
  if (method == "initialize") return {{"protocolVersion", "2024-11-05"}, {"capabilities", json::Value::object()}};
  if (method == "tools/list") return {{"tools", fake_tools()}};
  if (method == "tools/call") return answer_to(message);
  return nullptr;
}

// The immediate stdio fake: one answer per request line, written as soon as it is read.
int run_fake_stdio() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto message = json::parse_text(line);
    if (!message || !message->is_object() || !message->contains("id")) continue;
    json::Value result = fake_result(*message);
    if (result.is_null()) continue;
    const json::Value reply = {{"jsonrpc", "2.0"}, {"id", (*message)["id"]}, {"result", result}};
    std::cout << json::dump(reply) << '\n' << std::flush;
  }
  return 0;
}

// The immediate HTTP fake on a loopback port.
class ImmediateHttpFake {
 public:
  ImmediateHttpFake() {
    m_server.Post("/mcp", [](const httplib::Request& request, httplib::Response& response) {
      auto message = json::parse_text(request.body);
      if (!message || !message->is_object()) {
        response.status = 400;
        return;
      }
      json::Value reply = {{"jsonrpc", "2.0"}, {"id", message->value("id", json::Value())},
                           {"result", fake_result(*message)}};
      response.set_content(json::dump(reply), "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ImmediateHttpFake() {
    m_server.stop();
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

bool echoed(mcp::McpClient& client, const std::string& message) {
  auto result = client.call_tool("echo", json::Value{{"message", message}});
  if (!result || !result->is_object()) return false;
  const auto& content = (*result)["content"];
  return content.is_array() && !content.empty() && content[0]["text"] == "Echo: " + message;
}

void measure_calls(const std::string& label, mcp::McpClient& client) {
  std::vector<double> each;
  each.reserve(k_calls);
  int unmatched = 0;
  const auto start = Clock::now();
  for (int i = 0; i < k_calls; ++i) {
    const auto before = Clock::now();
    if (!echoed(client, "s" + std::to_string(i))) ++unmatched;
    each.push_back(micros(Clock::now() - before));
  }
  const double mean = micros(Clock::now() - start) / k_calls;
  std::sort(each.begin(), each.end());
  std::printf("%-34s sequential: %8.1f us/call (p50 %.1f, p99 %.1f), unmatched %d of %d\n",
              label.c_str(), mean, each[k_calls / 2], each[k_calls * 99 / 100], unmatched, k_calls);

  std::atomic<int> next{0};
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  const auto concurrent_start = Clock::now();
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < k_calls; i = next++) {
        if (echoed(client, "c" + std::to_string(i))) ++matched;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto wall = Clock::now() - concurrent_start;
  std::printf("%-34s %d threads: %8.1f us/call (%.0f ms for all), matched %d of %d\n",
              label.c_str(), k_threads, micros(wall) / k_calls,
              micros(wall) / 1000.0, matched.load(), k_calls);
  std::fflush(stdout);
}

void with_client(const std::string& label, const std::function<Result<mcp::McpClientHandle>()>& connect) {
  auto client = connect();
  if (!client) {
    std::printf("%-34s could not connect: %s\n", label.c_str(), client.error().display().c_str());
    return;
  }
  measure_calls(label, **client);
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// A call waits on the immediate fake's "hold" while the fake is killed.
void measure_child_death() {
  auto client = mcp::StdioMcpClient::spawn("fake", self_path(), {"--fake-stdio"});
  if (!client) {
    std::printf("child death: could not connect: %s\n", client.error().display().c_str());
    return;
  }
  auto pid = (*client)->call_tool("pid", json::Value::object());
  if (!pid) return;
  Clock::time_point failed_at{};
  std::string error;
  std::thread waiter([&] {
    auto result = (*client)->call_tool("hold", json::Value::object());
    failed_at = Clock::now();
    if (!result) error = result.error().display();
  });
  // Long enough for the request to be written and waiting.
  std::this_thread::sleep_for(200ms);
  const auto killed_at = Clock::now();
  ::kill((*pid)["pid"].get<int>(), SIGKILL);
  waiter.join();
  const auto later_start = Clock::now();
  auto later = (*client)->call_tool("echo", json::Value{{"message", "after"}});
  const auto later_took = Clock::now() - later_start;
  std::printf("child death -> waiting call failed:  %8.3f ms (\"%s\"; target under 1000 ms)\n",
              micros(failed_at - killed_at) / 1000.0, error.c_str());
  std::printf("child death -> later call failed:    %8.1f us (\"%s\")\n", micros(later_took),
              later ? "succeeded?" : later.error().display().c_str());
}

void measure_connects() {
  std::vector<double> each;
  for (int i = 0; i < k_connects; ++i) {
    const auto start = Clock::now();
    auto client = mcp::StdioMcpClient::spawn("ev", "node", {k_everything.string(), "stdio"});
    if (!client) {
      std::printf("connect server-everything: %s\n", client.error().display().c_str());
      return;
    }
    auto tools = (*client)->list_tools();
    if (!tools) {
      std::printf("connect server-everything: %s\n", tools.error().display().c_str());
      return;
    }
    each.push_back(micros(Clock::now() - start) / 1000.0);
  }
  std::sort(each.begin(), each.end());
  std::printf("connect server-everything, stdio:   %8.1f ms median of %d (spawn, handshake, "
              "listing; min %.1f, max %.1f)\n",
              each[each.size() / 2], k_connects, each.front(), each.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--fake-stdio") return run_fake_stdio();

  with_client("stdio, immediate fake", [] {
    return mcp::StdioMcpClient::spawn("fake", self_path(), {"--fake-stdio"});
  });
  {
    ImmediateHttpFake fake;
    with_client("http, immediate fake", [&] {
      return mcp::RemoteMcpClient::connect("fake", fake.url(), {});
    });
  }
  measure_child_death();

  if (!fs::exists(k_everything)) {
    std::printf("server-everything: not installed (npm ci in tests/support/mcp_peers); skipped\n");
  } else {
    with_client("stdio, server-everything", [] {
      return mcp::StdioMcpClient::spawn("ev", "node", {k_everything.string(), "stdio"});
    });
    testing_support::EverythingOverHttp server;
    if (server.ready()) {
      with_client("http, server-everything", [&] {
        return mcp::RemoteMcpClient::connect("ev", server.url(), {});
      });
    } else {
      std::printf("http, server-everything: did not start: %s\n", server.error().c_str());
    }
    measure_connects();
  }
  mcp::end_all_servers();
  return 0;
}
