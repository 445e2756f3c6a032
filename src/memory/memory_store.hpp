#pragma once

// The long-term memory a run searches while it assembles its prompt and writes to when it ends.
// The run loop knows the store only through this interface; the process's one store (embeddings
// over the memory table) implements it. A run without a store neither searches nor stores.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "models/projects.hpp"

namespace zept::memory {

class RunMemory {
 public:
  virtual ~RunMemory() = default;

  // The entries that qualify for the scope, scoring at least `min_score`, best first, at most
  // `limit`. With a project id: the entries of that project ("project:{id}:" keys, or a value
  // whose "projectId" is the id); without: only the global ones.
  virtual Result<std::vector<models::MemorySearchHit>> search_scoped(
      std::string_view query, const std::optional<std::string>& project_id, std::size_t limit,
      float min_score) = 0;

  // Embeds the value and keeps it under the key, replacing an entry of that key.
  virtual Result<void> store(std::string_view key, json::Value value) = 0;

  // The prompt section of the hits ("\n\n## Relevant Long-Term Memory & Knowledge Base\n" ...),
  // as the memory module writes it; the empty text for no hits.
  virtual std::string format_memory_block(
      const std::vector<models::MemorySearchHit>& hits) const = 0;
};

}  // namespace zept::memory
