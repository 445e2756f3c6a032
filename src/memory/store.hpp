#pragma once

// The long-term semantic memory of the agents: JSON values under text keys in
// `semantic_memory`, each with an embedding of its key and text, found again by cosine
// similarity. One store exists per process; the application state, the knowledge tools, the
// memory commands and the runs share it.
//
// Every operation is a blocking call on the caller's thread. Searches answer from an index kept
// in memory (see index.hpp), which is built by the first search, follows this store's own writes
// at once and is brought in step with the table whenever another connection or another function
// of this process has written it. Locks are always taken in the order: the database connection,
// then the index.
//
// The index is saved beside the database file ("<database>.memory-index") when the store goes,
// if it changed, and the first search of the next process starts from the saved form, read in
// place from a mapping of the file: while the table's change stamp is the one saved, no row is
// read; otherwise every row is compared with the saved one, and only the rows that changed are
// parsed.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "memory/embedder.hpp"
#include "memory/index.hpp"
#include "memory/memory_store.hpp"
#include "models/projects.hpp"
#include "storage/db/database.hpp"

namespace zept::memory {

inline constexpr std::string_view k_log_target = "zept_lib::runtime::memory";

// The least score the runs ask of a memory before it goes into their prompt.
inline constexpr float k_run_min_score = 0.35F;
inline constexpr std::size_t k_run_limit = 5;

class MemoryStore final : public RunMemory {
 public:
  MemoryStore(storage::db::DatabasePtr database, std::shared_ptr<const Embedder> embedder);
  ~MemoryStore() override;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // Writes the saved form of the index when it changed since it was loaded or saved; a failure
  // is logged and changes nothing else.
  void save();

  // Embeds key + " " + the value's text (a string as it is, anything else as compact JSON) and
  // writes the row; a key written again keeps its creation time.
  Result<void> store(std::string_view key, json::Value value) override;
  // The memories of the scope (a project's, the global ones, or every memory) scoring at least
  // `min_score` against the query, best first, equal scores by key, at most `limit`.
  Result<std::vector<ScoredMemory>> search_scored(std::string_view query, const SearchScope& scope,
                                                  std::size_t limit, float min_score);
  Result<std::vector<ScoredMemory>> search(std::string_view query, std::size_t limit,
                                           float min_score) {
    return search_scored(query, std::nullopt, limit, min_score);
  }
  // The same search and memory block in the terms of the runs.
  Result<std::vector<models::MemorySearchHit>> search_scoped(
      std::string_view query, const std::optional<std::string>& project_id, std::size_t limit,
      float min_score) override;
  std::string format_memory_block(const std::vector<models::MemorySearchHit>& hits) const override;
  // Every memory, the most recently updated first.
  Result<std::vector<models::MemoryRecord>> list();
  // Deleting a key that has no memory succeeds.
  Result<void> delete_memory(std::string_view key);

  const Embedder& embedder() const { return *m_embedder; }
  const storage::db::DatabasePtr& database() const { return m_database; }

 private:
  std::optional<std::filesystem::path> saved_form_path() const;
  // The bytes of a saved form and what keeps them; `writable` when the index may change them.
  struct SavedForm {
    std::shared_ptr<void> keeper;
    std::span<char> bytes;
    bool writable = false;
    std::string_view text() const { return {bytes.data(), bytes.size()}; }
  };
  bool load_saved_form(const SavedForm& form);
  // The first catch-up: from the saved form when there is one, else from nothing.
  Result<void> start_from_saved_form(sqlite::Connection& connection);

  storage::db::DatabasePtr m_database;
  std::shared_ptr<const Embedder> m_embedder;
  std::shared_mutex m_index_mutex;
  MemoryIndex m_index;
  bool m_saved_form_tried = false;  // the saved form is read once, by the first search
};

using MemoryStorePtr = std::shared_ptr<MemoryStore>;

// The same search done as a plain scan of the table: every row read and parsed, filtered by
// scope, scored by the routine the index uses and stably sorted. The index must always answer
// what this answers; the tests and the benchmark compare the two.
Result<std::vector<ScoredMemory>> search_by_scan(storage::db::Database& database,
                                                 const Embedder& embedder, std::string_view query,
                                                 const SearchScope& scope, std::size_t limit,
                                                 float min_score);

// The text of a value that goes into its embedding: a string as it is, else compact JSON.
std::string embedding_text(const json::Value& value);

}  // namespace zept::memory
