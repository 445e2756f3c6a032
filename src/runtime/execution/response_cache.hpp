#pragma once

// Answers of repeatable model calls (a temperature of 0.1 or less), kept in `response_cache`
// under a hash of what shapes the answer. Requests without such a temperature never touch the
// database.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "models/model_answer.hpp"
#include "providers/chat.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime::execution {

// 16 lower-case hexadecimal digits of SipHash-1-3 (zero keys) over the model id, the system
// prompt when there is one, each message's role, content, tool call id and tool calls (id, name,
// compact arguments), each tool definition's compact JSON and the output token limit when set;
// every text followed by the byte 0xFF.
std::string response_cache_key(const providers::ChatRequest& request);

// Whether the request is repeatable: a temperature that is a number no greater than 0.1.
bool is_cacheable(const providers::ChatRequest& request);

// A stored answer; a row that does not read as an answer is a miss.
Result<std::optional<models::ModelResponse>> lookup_cached_response(
    storage::db::Database& database, const providers::ChatRequest& request);

// Stores the answer, unless the request is not repeatable or the answer was cut short by a
// stalled stream (finish reason "timeout").
Result<void> store_cached_response(storage::db::Database& database,
                                   const providers::ChatRequest& request,
                                   const models::ModelResponse& response);

}  // namespace zept::runtime::execution
