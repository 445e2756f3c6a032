#pragma once

// The semantic memory of the agents with their embedding vectors, and the two caches: parsed
// documents by the hash of the file's bytes, model answers by the hash of the request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "models/projects.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::storage::db::memory {

// The stored cache texts are opaque: written and returned exactly as given.
Result<std::optional<std::string>> get_document_cache(Database& database,
                                                      std::string_view file_hash);
// A later put under the same hash replaces content and time and keeps the first path.
Result<void> put_document_cache(Database& database, std::string_view file_hash,
                                std::string_view file_path, std::string_view content_json);
Result<std::optional<std::string>> get_response_cache(Database& database,
                                                      std::string_view prompt_hash);
// A later put under the same hash replaces answer and time and keeps the first model id.
Result<void> put_response_cache(Database& database, std::string_view prompt_hash,
                                std::string_view model_id, std::string_view response_json);

// Stores a memory; a key written again keeps its creation time. A vector with an element that is
// not finite is refused (Validation): it could not be stored as a number and would make the
// memory drop out of every search.
Result<void> upsert_memory(Database& database, std::string_view key, const json::Value& value,
                           std::span<const float> embedding);
// The same on a connection the caller holds, with the column texts already made (the value's
// compact JSON and `encode_embedding` of the vector).
Result<void> upsert_memory_texts(sqlite::Connection& connection, std::string_view key,
                                 std::string_view value_json, std::string_view embedding_json);
Result<void> delete_memory(Database& database, std::string_view key);
Result<void> delete_memory(sqlite::Connection& connection, std::string_view key);

// The creation and update times of the memories of those keys, in the order of the keys; none
// for a key that has no memory.
struct MemoryTimes {
  Timestamp created_at;
  Timestamp updated_at;
};
Result<std::vector<std::optional<MemoryTimes>>> get_memory_times(
    Database& database, std::span<const std::string> keys);

// A count that every function of this file that writes `semantic_memory` moves, while it holds
// the connection, whether the write succeeded or not. Whoever keeps a copy of the table in
// memory compares it (with the connection's data_version for other processes) to know when the
// copy may be out of step. Code elsewhere that changes the table (a restore) calls
// `note_memory_table_changed`.
std::uint64_t memory_change_count();
void note_memory_table_changed();
// Every memory, the most recently written first.
Result<std::vector<zept::models::MemoryRecord>> list_memories(Database& database);

// One memory with its vector, as the similarity search reads it.
struct StoredEmbedding {
  std::string key;
  json::Value value;
  std::vector<float> embedding;
};
// Every memory with its vector, by key. A stored vector that cannot be read is empty.
Result<std::vector<StoredEmbedding>> list_memory_embeddings(Database& database);

// The scoped counts and deletes. An agent's memories are those whose key holds
// ":interaction:<agent id>:" or whose value names the agent in "agentId"; a project's are those
// whose key begins with "project:<project id>:" or whose value names it in "projectId". Keys
// match ignoring ASCII case; the id matches literally, so "%" or "_" in it match only
// themselves. A stored value that is not JSON never names an agent or a project.
Result<std::uint64_t> delete_agent_memories(Database& database, std::string_view agent_id);
Result<std::uint64_t> count_project_memories(Database& database, std::string_view project_id);
Result<std::uint64_t> delete_project_memories(Database& database, std::string_view project_id);
// The same on a connection that the caller already holds (the deletion of a project).
Result<std::uint64_t> delete_project_memories(sqlite::Connection& connection,
                                              std::string_view project_id);
Result<std::uint64_t> delete_all_memories(Database& database);

// The vector text of the `embedding_json` column: a compact JSON array of the floats in their
// shortest form. Fails (Validation) on an element that is not finite.
Result<std::string> encode_embedding(std::span<const float> embedding);
// Reads that text back; anything but a JSON array of numbers gives an empty vector.
std::vector<float> decode_embedding(std::string_view text);

}  // namespace zept::storage::db::memory
