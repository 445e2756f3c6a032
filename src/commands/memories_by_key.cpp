#include "commands/memories_by_key.hpp"

namespace zept::commands::memory {

std::unordered_map<std::string, models::MemoryRecord> index_memories_by_key(
    std::vector<models::MemoryRecord>&& records) {
  std::unordered_map<std::string, models::MemoryRecord> by_key;
  by_key.reserve(records.size());
  for (auto& record : records) {
    std::string key = record.key;
    by_key.insert_or_assign(std::move(key), std::move(record));
  }
  records.clear();
  return by_key;
}

}  // namespace zept::commands::memory
