#pragma once

// The two caches of the database: parsed documents by the hash of the file's bytes, model
// answers by the hash of the request.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::storage::db::caches {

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

}  // namespace zept::storage::db::caches
