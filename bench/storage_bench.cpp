// Fills a fresh database with 100,000 run events and 100,000 memories and times the two reads
// that scan them whole: the token analytics over every model answer and the listing of every
// memory with its vector that the similarity search makes.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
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
    return {};
  }),
       "fill");
}

}  // namespace

int main() {
  // Everything the bench writes stays in a folder of its own: the home folder points there too,
  // because seeding the database writes the model catalog file under "~/.zept".
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zept-storage-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  ::setenv("HOME", folder.c_str(), 1);
  auto database = must(storage::db::open_database((folder / "zept.db").string()), "open");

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

  database.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
