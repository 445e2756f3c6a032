#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "models/projects.hpp"

namespace zept::commands::memory {

// The stored memories by key, so that each search hit finds its record (with its times). When
// two records share a key, the later one in the list wins.
std::unordered_map<std::string, models::MemoryRecord> index_memories_by_key(
    std::vector<models::MemoryRecord>&& records);

}  // namespace zept::commands::memory
