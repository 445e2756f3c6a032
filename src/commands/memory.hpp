#pragma once

// The memory commands of the front end: ingesting a model answer as distilled knowledge,
// searching, listing, writing and deleting memories, all through the process's one store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "memory/store.hpp"
#include "models/projects.hpp"

namespace zept::commands::memory {

inline constexpr std::uint64_t k_default_search_limit = 20;

// Distils the content and stores each item under its key; a failed store fails the command, the
// items stored before it staying stored.
Result<models::IngestKnowledgeResult> ingest_knowledge(
    zept::memory::MemoryStore& store, const models::IngestKnowledgeRequest& request);

// Every memory (global and the projects') best first with their times; scores rounded to three
// places.
Result<std::vector<models::MemorySearchHit>> search_memories(zept::memory::MemoryStore& store,
                                                             std::string_view query,
                                                             std::optional<std::uint64_t> limit,
                                                             std::optional<double> min_score);

}  // namespace zept::commands::memory
