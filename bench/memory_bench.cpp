// The semantic memory at scale: 100,000 memories of 64 numbers (80 % global, 20 % over 50
// projects), or as many as the first argument says. Times the index's searches side by side with
// the plain scan of the table on the same queries, and fails when any answer differs; the first
// search (the index build), the first search of a store started again (from the saved index), a
// search after another connection changed 1,000 rows and after one store of this process, the
// index's memory per memory, the store and ingest throughput, the embedding and distilling speed,
// and search_memories through the invoke handler.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/state.hpp"
#include "commands/memory.hpp"
#include "commands/register.hpp"
#include "memory/store.hpp"
#include "runtime/heuristic_distiller/distiller.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/migrations.hpp"
#include "support/invoke.hpp"

namespace {

using namespace zept;
using Clock = std::chrono::steady_clock;
namespace db = storage::db;
namespace mem = zept::memory;

constexpr int k_default_memories = 100000;
constexpr int k_queries = 40;
constexpr int k_compared = 4;  // queries per kind also answered by the plain scan

// Unwraps a result by moving the value out, or prints what failed with its error and ends the
// program with status 1. Setup and measured calls both go through it, so a failed step cannot be
// reported as a fast one.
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

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 35 words. The fill picks a global key's topic by i % 35 but skips every i divisible by 5, so
// words at positions 0, 5, 10 and so on never become topics, though they still occur in the texts.
const std::vector<std::string> k_words = {
    "quarterly", "revenue",  "report",  "hanoi",     "office",   "client",  "invoice",
    "budget",    "plan",     "meeting", "schedule",  "design",   "review",  "deadline",
    "contract",  "supplier", "tax",     "payroll",   "forecast", "market",  "launch",
    "server",    "backup",   "policy",  "travel",    "expense",  "summary", "account",
    "ledger",    "audit",    "project", "milestone", "team",     "hiring",  "training"};

// Draws from the caller's generator, so each call shifts all later data: adding or reordering
// calls changes every text and query after it. A full stop follows each twelfth word (i = 11, 23,
// ...), so a query of 3 words has none and ends in a space.
std::string prose(std::mt19937& random, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    out += k_words[random() % k_words.size()];
    out += (i % 12 == 11) ? ". " : " ";
  }
  return out;
}

// Current resident memory, not the peak, so two readings can be subtracted. The line reads like
// "VmRSS:    1234 kB": substr(6) drops the label, and stol skips the blanks and stops before the
// unit. Gives 0 if the line is not found.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:"))
      return std::stol(line.substr(6));
  }
  return 0;
}

struct Figures {
  std::vector<double> times;
  void add(double ms) { times.push_back(ms); }
  double median() { return at(0.5); }
  double p99() { return at(0.99); }
  // Sorts in place, then takes the element at q times the count, rounded down. With 40 times the
  // median is times[20] and p99 is times[39] (39.6 rounded down), so p99 here is simply the
  // slowest query. With the 4 scan times the median is times[2]. The min keeps q = 1 inside the
  // vector, and no times give 0.
  double at(double q) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[std::min(times.size() - 1, std::size_t(q * times.size()))];
  }
};

// Requires the same hits in the same order. The sizes are compared first, so b[i] is never read
// past its end. Scores are compared by their bits, not within a tolerance: the index must compute
// them exactly as the scan does, and even a difference in the last bit ends the run with status 1.
void same_or_fail(const std::vector<mem::ScoredMemory>& a, const std::vector<mem::ScoredMemory>& b,
                  const std::string& what) {
  bool same = a.size() == b.size();
  for (std::size_t i = 0; same && i < a.size(); ++i) {
    same = a[i].key == b[i].key && a[i].value == b[i].value &&
           std::bit_cast<std::uint32_t>(a[i].score) == std::bit_cast<std::uint32_t>(b[i].score);
  }
  if (!same) {
    std::fprintf(stderr, "FAIL: the index and the scan answer differently: %s\n", what.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  // atoi gives 0 for text that is not a number, so such an argument ends in the usage message,
  // like 0 or a negative count.
  const int memories = argc > 1 ? std::atoi(argv[1]) : k_default_memories;
  if (memories <= 0) {
    std::fprintf(stderr, "usage: memory_bench [number of memories]\n");
    return 2;
  }
  // The process id in the name keeps benches running at the same time out of each other's
  // database.
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("zept-memory-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  // Removed last, after every store has saved its index into it.
  struct RemovedAtEnd {
    std::filesystem::path dir;
    ~RemovedAtEnd() {
      std::error_code ignored;
      // The overload with an error code is used because an exception leaving a destructor would
      // end the program.
      std::filesystem::remove_all(dir, ignored);
    }
  } removed_at_end{dir};
  const std::string path = (dir / "zept.db").string();
  auto database = must(db::Database::connect(path), "open");
  must(db::migrations::run_migrations(*database), "migrate");
  auto embedder = must(mem::HashEmbedder::make(64), "embedder");

  // The fixed seed makes each run with the same count use the same memories and queries. Numbers
  // are reduced with % rather than a standard distribution, whose results may differ between
  // libraries.
  std::mt19937 random(7);
  const auto fill_start = Clock::now();
  // One transaction for the whole fill, so SQLite commits once instead of once per row. The rows
  // go straight to the table, before any MemoryStore exists, which leaves building the index to
  // the first search below.
  must(database->transaction([&](sqlite::Connection& connection) -> Result<void> {
    for (int i = 0; i < memories; ++i) {
      std::string key;
      json::Value value;
      const std::string text = prose(random, 20 + static_cast<int>(random() % 30));
      // Every fifth memory belongs to a project, which gives the 20 %. With 100,000 memories that
      // is 20,000 over 50 projects, about 400 each. Both kinds of key end in i, so they stay
      // distinct even when the random part repeats, and no upsert replaces an earlier row.
      if (i % 5 == 0) {
        const std::string project = fmt::format("project-{:02}", random() % 50);
        key = fmt::format("project:{}:interaction:agent-1:{:08x}-{}", project, random(), i);
        value = json::Value{{"agentId", "agent-1"},
                            {"projectId", project},
                            {"prompt", text},
                            {"response", text},
                            {"timestamp", "2024-01-01T00:00:00Z"}};
      } else {
        key =
            fmt::format("global:knowledge:{}:{:08x}-{}", k_words[i % k_words.size()], random(), i);
        value = json::Value{{"content", text}, {"tags", {"a", "b"}}};
      }
      const std::string value_json = json::dump(value);
      // The vector covers the key as well as the value's text, so words in a key, such as its
      // topic, also count towards a match.
      const std::string vector = ZEPT_TRY(
          db::memory::encode_embedding(embedder->embed(key + " " + mem::embedding_text(value))));
      ZEPT_TRY(db::memory::upsert_memory_texts(*database, connection, key, value_json, vector));
    }
    return {};
  }),
       "fill");
  std::printf("filled %d memories in %.0f ms\n", memories, ms_since(fill_start));

  auto store = std::make_shared<mem::MemoryStore>(database, embedder);
  // Read after the store is made and before its first search, so the growth is put down to the
  // index. A growth of 9,766 KiB over 100,000 memories would print as 100 bytes each; anything
  // else the first search keeps resident is counted too.
  const long before_kib = resident_kib();
  auto start = Clock::now();
  must(store->search("quarterly revenue", 5, 0.35F), "first search");
  std::printf("first search (index build): %.1f ms\n", ms_since(start));
  std::printf("index memory: %.0f bytes per memory\n",
              (resident_kib() - before_kib) * 1024.0 / memories);

  // A new process's store: the index saved by the last one is read; the table's change stamp,
  // unchanged since, says that no row needs to be compared with it (target: at most 100 ms at
  // 100,000 memories, 500 ms at 1,000,000).
  start = Clock::now();
  // This is the last reference to the store, so its destructor runs here, inside the timing. A
  // second shared_ptr still held somewhere would leave nothing to measure and no newly saved index
  // for the next step.
  store.reset();
  std::printf("saving the index when the store goes: %.1f ms\n", ms_since(start));
  store = std::make_shared<mem::MemoryStore>(database, embedder);
  start = Clock::now();
  must(store->search("quarterly revenue", 5, 0.35F), "first search after a restart");
  std::printf("first search of a store started again (saved index): %.1f ms (target: %s)\n",
              ms_since(start), memories > 100000 ? "500 ms at 1,000,000" : "100 ms at 100,000");

  // One kind of search to measure; an empty project means that the search is not tied to one.
  struct Kind {
    const char* name;
    std::optional<std::string_view> project;
    std::size_t limit;
  };
  // "project-07" has to be spelled as the fill spells it, with two digits, or the scoped searches
  // would not find the project's memories.
  const Kind kinds[] = {{"search, limit 5", std::nullopt, 5},
                        {"search, limit 20", std::nullopt, 20},
                        {"search_scoped one project, limit 5", "project-07", 5},
                        {"search_scoped one project, limit 20", "project-07", 20}};
  for (const auto& kind : kinds) {
    Figures indexed;
    Figures scanned;
    for (int q = 0; q < k_queries; ++q) {
      // Made before the clock starts, and new for each round, so that no query text is
      // deliberately repeated.
      const std::string query = prose(random, 3);
      start = Clock::now();
      auto hits = must(store->search_scored(query, kind.project, kind.limit, 0.35F), "search");
      indexed.add(ms_since(start));
      // Only the first 4 of the 40 queries are repeated by the scan, which keeps the run short.
      // Both sides get the same query, project, limit and minimum score; otherwise the comparison
      // would say nothing about the index.
      if (q < k_compared) {
        start = Clock::now();
        auto plain =
            must(mem::search_by_scan(*database, *embedder, query, kind.project, kind.limit, 0.35F),
                 "scan");
        scanned.add(ms_since(start));
        same_or_fail(hits, plain, std::string(kind.name) + ": " + query);
      }
    }
    std::printf("%-38s index median %.2f ms, p99 %.2f ms | scan median %.0f ms\n", kind.name,
                indexed.median(), indexed.p99(), scanned.median());
  }

  // Another connection changes 1,000 rows (values and vectors, updated_at kept).
  auto other = must(db::Database::open_connection(path), "second connection");
  // Written through a connection of its own, so the store is not told of the change and has to
  // notice it in the database.
  must(sqlite::in_transaction(
           other, "BEGIN IMMEDIATE",
           [&](sqlite::Connection& c) -> Result<void> {
             // The inner double quotes make the new value a JSON string. Ordered by key, "global:"
             // sorts before "project:", so at the default size all 1,000 rows are global ones.
             // With fewer than 1,000 memories every row changes.
             return c.execute(
                 "UPDATE semantic_memory SET value_json = '\"changed holiday plans\"' "
                 "WHERE rowid IN (SELECT rowid FROM semantic_memory ORDER BY key LIMIT 1000)");
           }),
       "outside change");
  start = Clock::now();
  // A minimum score of 0 instead of 0.35 lets weak matches in too, so the comparison with the scan
  // below is less likely to be between two empty answers.
  auto after_outside = must(store->search("holiday plans", 5, 0.0F), "search after outside");
  std::printf("search after 1,000 rows changed by another connection: %.1f ms\n", ms_since(start));
  same_or_fail(
      after_outside,
      must(mem::search_by_scan(*database, *embedder, "holiday plans", std::nullopt, 5, 0.0F),
           "scan"),
      "after the outside change");

  // The store call stays outside the timing: what is measured is the search that follows it.
  must(store->store("global:fresh", "fresh holiday plans"), "store");
  start = Clock::now();
  must(store->search("fresh holiday", 5, 0.35F), "search after store");
  std::printf("search after one store of this process: %.2f ms\n", ms_since(start));

  // Throughput of store and ingest on 1,000 model answers of 2 KB.
  std::vector<std::string> answers;
  // Each answer is shaped like a model's reply: an opening phrase, a heading, the text and a
  // closing phrase. Lines are added until it reaches 2,048 bytes, so it ends up slightly longer
  // than that.
  for (int i = 0; i < 1000; ++i) {
    std::string answer = "Sure, here is the summary:\n# Summary " + std::to_string(i) + "\n";
    while (answer.size() < 2048)
      answer += prose(random, 12) + "\n";
    answers.push_back(answer + "Hope this helps!");
  }
  // The keys are new ones, so each call adds a row rather than replacing one. The rate is 1,000
  // calls over the elapsed seconds: 2,000 ms would print as 500 per second.
  start = Clock::now();
  for (int i = 0; i < 1000; ++i)
    must(store->store(fmt::format("global:bench:{}", i), answers[i]), "store");
  std::printf("store: %.0f per second\n", 1000 / (ms_since(start) / 1000));
  start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    models::IngestKnowledgeRequest request;
    request.prompt = "summarize the quarterly figures";
    request.content = answers[i];
    must(commands::memory::ingest_knowledge(*store, request), "ingest");
  }
  std::printf("ingest_knowledge: %.0f per second\n", 1000 / (ms_since(start) / 1000));

  std::string mib;
  // Stops at the first line that reaches 2^20 bytes, so the text is 1 MiB plus at most part of a
  // line. That is why both speeds below divide 1.0 by the seconds taken: 50 ms would print as 20
  // MB/s.
  while (mib.size() < (1u << 20))
    mib += prose(random, 12) + "\n";
  start = Clock::now();
  (void)embedder->embed(mib);
  std::printf("embed: %.1f MB/s\n", 1.0 / (ms_since(start) / 1000));
  start = Clock::now();
  (void)runtime::heuristic_distiller::distill("prompt", mib, std::nullopt);
  std::printf("distill: %.1f MB/s\n", 1.0 / (ms_since(start) / 1000));

  // search_memories through the invoke handler, as the front end calls it.
  app::AppState state(database, tools::ToolRegistry::with_builtin_tools());
  Figures invoked;
  for (int q = 0; q < k_queries; ++q) {
    // Built before the clock starts, so the time covers the handler and its answer but not the
    // making of the request.
    const json::Value payload{{"query", prose(random, 3)}, {"limit", 20}, {"minScore", 0.35}};
    start = Clock::now();
    auto answer = testing_support::invoke_command(&state, "search_memories", payload);
    invoked.add(ms_since(start));
    // Fails both when no result came back and when the result holds an error, so a failed call
    // never enters the printed figures.
    if (!answer.result || !*answer.result) {
      std::fprintf(stderr, "search_memories failed: %s\n",
                   testing_support::error_of(answer).c_str());
      return 1;
    }
  }
  std::printf("search_memories through invoke_handler: median %.2f ms, p99 %.2f ms\n",
              invoked.median(), invoked.p99());
  return 0;
}
