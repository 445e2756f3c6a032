#pragma once

// The semantic memory of the agents with their embedding vectors.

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

// Stores a memory; a key written again keeps its creation time. A vector with an element that is
// not finite is refused (Validation): it could not be stored as a number and would make the
// memory drop out of every search.
Result<void> upsert_memory(Database& database, std::string_view key, const json::Value& value,
                           std::span<const float> embedding);
// The same on the connection of the database that the caller holds, with the column texts
// already made (the value's compact JSON and `encode_embedding` of the vector).
Result<void> upsert_memory_texts(Database& database, sqlite::Connection& connection,
                                 std::string_view key, std::string_view value_json,
                                 std::string_view embedding_json);
Result<void> delete_memory(Database& database, std::string_view key);
Result<void> delete_memory(Database& database, sqlite::Connection& connection,
                           std::string_view key);

// The creation and update times of the memories of those keys, in the order of the keys; none
// for a key that has no memory.
struct MemoryTimes {
  Timestamp created_at;
  Timestamp updated_at;
};
Result<std::vector<std::optional<MemoryTimes>>> get_memory_times(Database& database,
                                                                 std::span<const std::string> keys);

// Every function here that writes `semantic_memory` moves the database's memory change count
// (`Database::memory_change_count`), while it holds the connection, whether the write succeeded
// or not.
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
// The same on the connection of the database that the caller already holds (the deletion of a
// project).
Result<std::uint64_t> delete_project_memories(Database& database, sqlite::Connection& connection,
                                              std::string_view project_id);
Result<std::uint64_t> delete_all_memories(Database& database);

// The stamp that every change of a memory row moves (by triggers of the table, whoever writes
// it); none when the table's triggers are not all there, so that a change may have left it as it
// was, or when it cannot be read.
std::optional<std::int64_t> memory_change_stamp(sqlite::Connection& connection);

// The vector text of the `embedding_json` column: a compact JSON array of the floats in their
// shortest form. Fails (Validation) on an element that is not finite.
Result<std::string> encode_embedding(std::span<const float> embedding);
// Reads that text back; anything but a JSON array of numbers gives an empty vector.
std::vector<float> decode_embedding(std::string_view text);

}  // namespace zept::storage::db::memory
