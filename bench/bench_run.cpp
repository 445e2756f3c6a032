// What the run loop adds to a run, measured on real runs against the fake chat-completions
// server on a loopback address.
//
// 1. Streaming latency: the server writes 2,000 text deltas of one answer at spaced instants and
//    notes when it wrote each; the program measures from that write to the "run:stream" emit of
//    the same piece and prints p50 and p99 in microseconds (target: p50 under 1 ms).
// 2. The loop's own cost of a plain run: preparation (command start to "model_request") and
//    completion ("model_response" to the command's answer), without the server's time, averaged
//    over 200 runs, and the share of it spent storing the run's events.
// 3. The loop's own cost per iteration of ten runs of 200 iterations, each a math_calculate call
//    answered at once by the server: from the server's last write of one answer to its receipt
//    of the next request, and the share of it spent storing the iteration's five events (target:
//    under 2 ms per iteration); the medians of each quarter of the runs (target: the last at most
//    1.3 times the first), and where in the iteration the time goes, quarter by quarter.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "commands/runs.hpp"
#include "storage/db/models.hpp"
#include "storage/db/runs.hpp"
#include "support/fake_model_server.hpp"
#include "support/openai_script.hpp"
#include "support/openai_tool_script.hpp"

using namespace zept;
using Clock = std::chrono::steady_clock;
namespace openai = testing_support::openai;

namespace {

constexpr int k_deltas = 2000;
constexpr int k_plain_runs = 200;
constexpr int k_tool_iterations = 200;
constexpr int k_tool_runs = 10;

// Notes when each event was emitted, by name and, for steps, by step type.
class TimedEvents final : public events::EventSink {
 public:
  bool emit(std::string_view name, std::string_view payload_json) override {
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    if (name == "run:stream") {
      streams.push_back(now);
    } else if (name == "run:event") {
      auto type = json::parse_text(payload_json)->at("eventType").get<std::string>();
      steps[type] = now;
      timeline[std::move(type)].push_back(now);
    }
    return true;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    streams.clear();
    steps.clear();
    timeline.clear();
  }

  std::vector<Clock::time_point> streams;
  std::map<std::string, Clock::time_point> steps;
  // Every emit of each step type, in order.
  std::map<std::string, std::vector<Clock::time_point>> timeline;

 private:
  std::mutex m_mutex;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

models::StartRunRequest plain_request(std::string input) {
  models::StartRunRequest request;
  request.agent_id = "assistant-agent";
  request.input = std::move(input);
  request.model_profile_id = "bench-local";
  return request;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zept-bench-run-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ZEPT_CREDENTIAL_STORE", "file", 1);
  log::set_filter("warn");

  openai::StreamTurn long_turn;
  for (int i = 0; i < k_deltas; ++i) {
    long_turn.pieces.emplace_back("p" + std::to_string(i) + " ", std::chrono::milliseconds(1));
  }
  testing_support::FakeModelServer server({openai::stream(long_turn)});
  server.script("bench-plain", {openai::stream_text({"Hello"})});

  auto state = app::setup();
  if (!state) {
    std::fprintf(stderr, "setup failed: %s\n", state.error().display().c_str());
    return 1;
  }
  auto sink = std::make_shared<TimedEvents>();
  (*state)->set_event_sink(sink);
  auto& database = *(*state)->db;
  (void)storage::db::models::upsert_model_provider(
      database, {"ollama", "Ollama", "ollama", server.root() + "/v1", true});
  (void)storage::db::models::upsert_model_profile(
      database,
      {"bench-local", "Bench", std::nullopt, "ollama", "bench-long", std::nullopt, std::nullopt});

  // 1. Streaming latency.
  auto streamed = commands::runs::start_agent_run(**state, plain_request("stream"));
  if (!streamed) {
    std::fprintf(stderr, "run failed: %s\n", streamed.error().display().c_str());
    return 1;
  }
  const auto written = server.chunk_times();
  std::vector<double> latencies;
  for (std::size_t i = 0; i < sink->streams.size() && i < written.size(); ++i) {
    latencies.push_back(micros(sink->streams[i] - written[i]));
  }
  std::printf(
      "run:stream latency over %zu deltas: p50 %.1f us, p99 %.1f us (target: p50 < 1000 us)\n",
      latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99));

  // 2. Preparation and completion of plain runs.
  (void)storage::db::models::upsert_model_profile(
      database,
      {"bench-local", "Bench", std::nullopt, "ollama", "bench-plain", std::nullopt, std::nullopt});
  std::vector<double> preparation;
  std::vector<double> completion;
  for (int i = 0; i < k_plain_runs; ++i) {
    sink->clear();
    const auto started = Clock::now();
    auto run =
        commands::runs::start_agent_run(**state, plain_request("plain " + std::to_string(i)));
    const auto ended = Clock::now();
    if (!run) {
      std::fprintf(stderr, "run failed: %s\n", run.error().display().c_str());
      return 1;
    }
    preparation.push_back(micros(sink->steps.at("model_request") - started));
    completion.push_back(micros(ended - sink->steps.at("model_response")));
  }

  // What storing one event costs on the same database, for the five events of a plain run.
  constexpr int k_events = 2000;
  const auto run_id = streamed->id;
  const auto store_started = Clock::now();
  for (int i = 0; i < k_events; ++i) {
    models::RunEvent event{uuid::v4(),
                           run_id,
                           100000 + i,
                           models::RunEventType::ContextBuild,
                           json::Value{{"itemCount", 0}, {"summary", "0 context item(s)"}},
                           time::now()};
    (void)storage::db::runs::insert_run_event(database, event);
  }
  const double per_event = micros(Clock::now() - store_started) / k_events;
  const double prep = percentile(preparation, 0.5);
  const double done = percentile(completion, 0.5);
  std::printf(
      "plain run (median of %d): preparation %.0f us, completion %.0f us, loop total %.0f us\n",
      k_plain_runs, prep, done, prep + done);
  std::printf("storing the run's 5 events: %.0f us (%.0f us each), %.0f%% of the loop's own time\n",
              5 * per_event, per_event, 100.0 * 5 * per_event / (prep + done));

  // 3. Iterations of tool calls. Each call has its own expression, so that none is a repetition.
  // The run is made several times and each quarter's iterations are taken together from all of
  // them: a moment when the machine is busy then falls on one run's quarter, not on the figure.
  // Each iteration is cut into four stretches: from the answer's last byte to the answer's event,
  // from there to the tool's result, from there to the next request's event, and from that event
  // until the server has the whole request.
  (void)storage::db::models::upsert_model_profile(
      database,
      {"bench-local", "Bench", std::nullopt, "ollama", "bench-tools", std::nullopt, std::nullopt});
  constexpr int k_quarter = k_tool_iterations / 4;
  constexpr int k_stretches = 4;
  std::vector<double> per_iteration;
  // [quarter][stretch] and [run][quarter]: microseconds of each iteration.
  std::vector<std::vector<std::vector<double>>> stretches(
      4, std::vector<std::vector<double>>(k_stretches));
  std::vector<std::vector<std::vector<double>>> runs(k_tool_runs,
                                                     std::vector<std::vector<double>>(4));
  std::size_t first_body = 0;
  std::size_t last_body = 0;
  for (int run = 0; run < k_tool_runs; ++run) {
    std::vector<testing_support::FakeResponse> turns;
    for (int i = 0; i < k_tool_iterations; ++i) {
      turns.push_back(
          openai::stream_tool_calls({{"call_" + std::to_string(i), "math_calculate",
                                      json::dump({{"expression", std::to_string(i) + "+1"}})}}));
    }
    turns.push_back(openai::stream_text({"All computed."}));
    server.script("bench-tools", std::move(turns));
    const auto requests_before =
        server.with_requests([](const auto& requests) { return requests.size(); });
    const auto chunks_before = server.chunk_times().size();
    auto tool_request = plain_request("compute " + std::to_string(run));
    tool_request.max_iterations = k_tool_iterations + 1;
    sink->clear();
    auto tool_run = commands::runs::start_agent_run(**state, tool_request);
    if (!tool_run) {
      std::fprintf(stderr, "run failed: %s\n", tool_run.error().display().c_str());
      return 1;
    }
    // Of the log only this run's arrival times and two body sizes are read, not a copy of it.
    std::vector<Clock::time_point> received;
    server.with_requests([&](const auto& requests) {
      for (std::size_t i = requests_before; i < requests.size(); ++i)
        received.push_back(requests[i].received);
      first_body = requests.at(requests_before + 1).body.size();
      last_body = requests.back().body.size();
    });
    const auto chunks = server.chunk_times();
    const auto& responses = sink->timeline.at("model_response");
    const auto& results = sink->timeline.at("tool_result");
    const auto& asked = sink->timeline.at("model_request");
    // Each tool-call answer is written in four chunks: the call's opening, two fragments of its
    // arguments, and the close.
    constexpr std::size_t k_chunks_per_turn = 4;
    for (int i = 0; i < k_tool_iterations; ++i) {
      const auto last_write = chunks.at(chunks_before + k_chunks_per_turn * (i + 1) - 1);
      const auto next_request = received.at(i + 1);
      const double whole = micros(next_request - last_write);
      per_iteration.push_back(whole);
      runs[run][i / k_quarter].push_back(whole);
      const Clock::time_point marks[] = {last_write, responses.at(i), results.at(i),
                                         asked.at(i + 1), next_request};
      for (int s = 0; s < k_stretches; ++s)
        stretches[i / k_quarter][s].push_back(micros(marks[s + 1] - marks[s]));
    }
  }
  const double iteration = percentile(per_iteration, 0.5);
  std::printf(
      "tool-call iteration (median of %d runs of %d): %.0f us of the loop's own time (target: < "
      "2000 us); storing its 5 events: %.0f%%\n",
      k_tool_runs, k_tool_iterations, iteration, 100.0 * 5 * per_event / iteration);
  // A run's history grows with each iteration; an iteration whose cost grows with it shows as
  // later quarters slower than the first.
  std::vector<double> quarters;
  for (int q = 0; q < 4; ++q) {
    std::vector<double> quarter;
    for (const auto& run : runs)
      quarter.insert(quarter.end(), run[q].begin(), run[q].end());
    quarters.push_back(percentile(quarter, 0.5));
  }
  double lowest = 1e9;
  double highest = 0;
  for (const auto& run : runs) {
    const double ratio = percentile(run[3], 0.5) / percentile(run[0], 0.5);
    lowest = std::min(lowest, ratio);
    highest = std::max(highest, ratio);
  }
  std::printf(
      "medians of the quarters: %.0f, %.0f, %.0f, %.0f us; last / first %.2f (target: at "
      "most 1.30); single runs %.2f to %.2f\n",
      quarters[0], quarters[1], quarters[2], quarters[3], quarters[3] / quarters[0], lowest,
      highest);
  std::printf("request bodies: %zu bytes at the first iteration, %zu at the last\n", first_body,
              last_body);
  const char* names[k_stretches] = {"answer read", "tool stage", "to next request", "request sent"};
  for (int s = 0; s < k_stretches; ++s) {
    std::printf("  %-16s", names[s]);
    for (int q = 0; q < 4; ++q)
      std::printf(" %7.0f", percentile(stretches[q][s], 0.5));
    std::printf(" us by quarter\n");
  }
  state->reset();
  std::filesystem::remove_all(home);
  return 0;
}
