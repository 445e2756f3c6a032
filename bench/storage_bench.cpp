// Fills a fresh database with 100,000 run events, 100,000 memories and a conversation of 100,000
// messages and times the reads that scan them whole: the token analytics over every model answer,
// the listing of every memory with its vector that the similarity search makes, and the listing
// of every message as get_conversation_messages answers it (read and written as its JSON answer),
// in this process and as a whole `zept call`, beside `sqlite3 -json` printing the same rows, side
// by side.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/runs.hpp"

namespace {

using namespace zept;
using Clock = std::chrono::steady_clock;

constexpr int k_runs = 1000;
constexpr int k_events = 100000;
constexpr int k_memories = 100000;
constexpr int k_dimensions = 256;
constexpr int k_messages = 100000;

template <class T>
T must(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

void must(Result<void> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fill(storage::db::Database& database) {
  const std::string now = time::format_db(time::now());
  must(database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    constexpr std::string_view k_run_sql =
        "INSERT INTO runs (id, agent_id, status, input, model_profile_id, created_at, "
        "updated_at) VALUES (?1, 'agent', 'completed', 'input', ?2, ?3, ?3)";
    for (int i = 0; i < k_runs; ++i) {
      ZEPT_TRY(connection.run(k_run_sql, fmt::format("run-{}", i), fmt::format("profile-{}", i % 7),
                              now));
    }
    // Half of the events are model answers with usage, as a run records them.
    constexpr std::string_view k_event_sql =
        "INSERT INTO run_events (id, run_id, sequence, event_type, payload_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    for (int i = 0; i < k_events; ++i) {
      const bool answer = i % 2 == 0;
      const std::string payload =
          answer ? fmt::format(
                       "{{\"content\":\"answer {}\",\"toolCalls\":[],\"usage\":"
                       "{{\"inputTokens\":{},\"outputTokens\":{}}}}}",
                       i, 100 + i % 50, 20 + i % 30)
                 : fmt::format("{{\"tool\":\"filesystem_read\",\"step\":{}}}", i);
      ZEPT_TRY(connection.run(k_event_sql, fmt::format("event-{}", i),
                              fmt::format("run-{}", i % k_runs), std::int64_t{i},
                              answer ? "model_response" : "tool_call", payload, now));
    }
    constexpr std::string_view k_memory_sql =
        "INSERT INTO semantic_memory (key, value_json, embedding_json, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4)";
    std::vector<float> vector(k_dimensions);
    for (int i = 0; i < k_memories; ++i) {
      for (int d = 0; d < k_dimensions; ++d) {
        vector[d] = static_cast<float>((i * 31 + d * 17) % 1000) / 1000.0F - 0.5F;
      }
      const std::string embedding = ZEPT_TRY(storage::db::memory::encode_embedding(vector));
      const std::string value = json::dump(json::Value{{"content", fmt::format("fact {}", i)}});
      ZEPT_TRY(connection.run(k_memory_sql, fmt::format("project:p{}:knowledge:{}", i % 10, i),
                              value, embedding, now));
    }
    // One conversation of messages of about 280 characters each, 28 MB of text.
    ZEPT_TRY(connection.run(
        "INSERT INTO conversations (id, agent_id, title, created_at, updated_at) VALUES "
        "('long', 'agent', 'Long', ?1, ?1)",
        now));
    constexpr std::string_view k_message_sql =
        "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?1, "
        "'long', ?2, ?3, ?4)";
    for (int i = 0; i < k_messages; ++i) {
      std::string content = fmt::format("Message {}: ", i);
      while (content.size() < 240 + static_cast<std::size_t>(i % 80))
        content += "the figures of the ledger \"match\" the report\n";
      ZEPT_TRY(connection.run(k_message_sql, fmt::format("message-{:06}", i),
                              i % 2 ? "assistant" : "user", content,
                              time::format_db(time::from_unix_seconds(1'600'000'000.0 + i))));
    }
    return {};
  }),
       "fill");
}

double system_ms(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
  return milliseconds_since(start);
}

double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The listing of every message of the long conversation, as the command answers it, in this
// process and as a whole `zept call` printing it, beside `sqlite3 -json` printing the same columns
// of the same rows: each the median of five rounds, the three one after the other in each round.
void bench_message_listing(storage::db::Database& database, const std::filesystem::path& file) {
  const std::string peer = fmt::format(
      "sqlite3 -json '{}' \"SELECT id, conversation_id, role, content, tool_call_id, "
      "metadata_json, created_at FROM messages WHERE conversation_id = 'long' ORDER BY "
      "created_at, rowid\" >/dev/null",
      file.string());
  const std::string call = fmt::format(
      "'{}' call get_conversation_messages '{{\"conversationId\":\"long\"}}' >/dev/null "
      "2>&1",
      ZEPT_BINARY);
  std::vector<double> ours, calls, peers;
  std::size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    const auto answer =
        must(storage::db::conversations::list_messages_json(database, "long"), "messages");
    ours.push_back(milliseconds_since(start));
    bytes = answer.text.size();
    calls.push_back(system_ms(call));
    peers.push_back(system_ms(peer));
  }
  const double peer_ms = median_of(peers);
  std::printf(
      "get_conversation_messages of %d messages (%.0f MB of JSON), in this process: %.0f ms; "
      "sqlite3 -json of the same rows: %.0f ms; ratio %.2f (target at most 1.3; medians of 5, "
      "side by side)\n",
      k_messages, bytes / 1e6, median_of(ours), peer_ms, median_of(ours) / peer_ms);
  std::printf(
      "the same as a whole process, zept call get_conversation_messages: %.0f ms; sqlite3 -json: "
      "%.0f ms; ratio %.2f (target at most 1.3)\n",
      median_of(calls), peer_ms, median_of(calls) / peer_ms);
}

}  // namespace

int main() {
  // Everything the bench writes stays in a folder of its own: the home folder points there too,
  // because seeding the database writes the model catalog file under "~/.zept", and the database
  // lies where `zept call` finds it in that home.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zept-storage-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  ::setenv("HOME", folder.c_str(), 1);
  std::filesystem::create_directories(folder / ".zept");
  const std::filesystem::path file = folder / ".zept" / "zept.db";
  auto database = must(storage::db::open_database(file.string()), "open");

  const auto fill_start = Clock::now();
  fill(*database);
  std::printf("filled %d runs, %d run events, %d memories of %d dimensions in %.0f ms\n", k_runs,
              k_events, k_memories, k_dimensions, milliseconds_since(fill_start));

  const auto analytics_start = Clock::now();
  const auto analytics = must(storage::db::runs::get_token_analytics(*database), "analytics");
  std::printf("token analytics over %d events: %.1f ms (%llu tokens in %zu groups)\n", k_events,
              milliseconds_since(analytics_start),
              static_cast<unsigned long long>(analytics.total_tokens),
              analytics.usage_by_model.size());

  const auto scan_start = Clock::now();
  const auto memories = must(storage::db::memory::list_memory_embeddings(*database), "memory scan");
  std::printf("full memory scan of %zu memories with vectors: %.1f ms\n", memories.size(),
              milliseconds_since(scan_start));

  bench_message_listing(*database, file);

  database.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
