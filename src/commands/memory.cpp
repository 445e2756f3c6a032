#include "commands/memory.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/numbers.hpp"
#include "base/time.hpp"
#include "commands/register.hpp"
#include "runtime/heuristic_distiller/distiller.hpp"
#include "storage/db/memory.hpp"

namespace zept::commands::memory {

namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

zept::memory::MemoryStore& store_of(app::AppState& state) {
  // The state always has its store when it has a database, and commands only run with one.
  return *state.memory;
}

}  // namespace

Result<models::IngestKnowledgeResult> ingest_knowledge(
    zept::memory::MemoryStore& store, const models::IngestKnowledgeRequest& request) {
  models::IngestKnowledgeResult result;
  result.items =
      runtime::heuristic_distiller::distill(request.prompt, request.content, request.project_id);
  for (const auto& item : result.items) {
    json::Value tags = json::Value::array();
    for (const auto& tag : item.tags)
      tags.push_back(tag);
    const json::Value value{{"agentId", optional_text(request.agent_id)},
                            {"content", item.content},
                            {"ingestMode", "local_heuristic"},
                            {"projectId", optional_text(request.project_id)},
                            {"sourcePrompt", request.prompt},
                            {"tags", std::move(tags)},
                            {"timestamp", time::format_rfc3339(time::now())},
                            {"title", item.title}};
    ZEPT_TRY(store.store(item.key, value));
    result.keys.push_back(item.key);
  }
  result.count = result.keys.size();
  return result;
}

Result<std::vector<models::MemorySearchHit>> search_memories(zept::memory::MemoryStore& store,
                                                             std::string_view query,
                                                             std::optional<std::uint64_t> limit,
                                                             std::optional<double> min_score) {
  // Every memory, global or a project's: the inspector lists them all, so its search must be
  // able to find each of them.
  const auto found =
      ZEPT_TRY(store.search_scored(query, zept::memory::SearchScope::every_memory(),
                                   static_cast<std::size_t>(limit.value_or(k_default_search_limit)),
                                   static_cast<float>(min_score.value_or(0.0))));
  // The times are read for the hits alone; a hit deleted meanwhile gets the current time.
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const auto& hit : found)
    keys.push_back(hit.key);
  const auto times = ZEPT_TRY(storage::db::memory::get_memory_times(*store.database(), keys));
  std::vector<models::MemorySearchHit> hits;
  hits.reserve(found.size());
  const Timestamp now = time::now();
  for (std::size_t i = 0; i < found.size(); ++i) {
    models::MemorySearchHit hit;
    hit.key = found[i].key;
    hit.value = found[i].value;
    hit.score = static_cast<float>(numbers::round_to_places(found[i].score, 3));
    hit.created_at = times[i] ? times[i]->created_at : now;
    hit.updated_at = times[i] ? times[i]->updated_at : now;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace zept::commands::memory

namespace zept::commands {

void register_memory_commands(app::CommandTable& table) {
  using namespace app;
  namespace mem = commands::memory;
  table.add("ingest_knowledge", RunsOn::Task, [](Call& c) {
    c.run(
        [](AppState& s, const models::IngestKnowledgeRequest& request) {
          return mem::ingest_knowledge(mem::store_of(s), request);
        },
        k_state, Arg<models::IngestKnowledgeRequest>{"request"});
  });
  table.add("search_memories", RunsOn::Task, [](Call& c) {
    c.run(
        [](AppState& s, const std::string& query, std::optional<std::uint64_t> limit,
           std::optional<double> min_score) {
          return mem::search_memories(mem::store_of(s), query, limit, min_score);
        },
        k_state, Arg<std::string>{"query"}, Opt<std::uint64_t>{"limit"}, Opt<double>{"minScore"});
  });
  table.add("delete_memory", RunsOn::Task, [](Call& c) {
    c.run([](AppState& s, const std::string& key) { return mem::store_of(s).delete_memory(key); },
          k_state, Arg<std::string>{"key"});
  });
  table.add("upsert_memory", RunsOn::Task, [](Call& c) {
    c.run(
        [](AppState& s, const models::UpsertMemoryRequest& request) {
          return mem::store_of(s).store(request.key, request.value);
        },
        k_state, Arg<models::UpsertMemoryRequest>{"request"});
  });
  table.add("list_memories", RunsOn::Task,
            [](Call& c) { c.run([](AppState& s) { return mem::store_of(s).list(); }, k_state); });
}

}  // namespace zept::commands
