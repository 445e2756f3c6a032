#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zept::net {

// "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);
inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// What a failed answer says: the message of a JSON error body ({"error": {"message": ...}},
// {"error": "..."} or {"message": "..."}, as the model servers write them), else the body as it
// came.
std::string server_message(const std::string& body);
// Provider "{prefix} {status text}: {server message}".
AppError status_error(std::string_view prefix, long status, const std::string& body);
// A success body as JSON; text that does not parse fails with the client's decode text.
Result<json::Value> parse_body(const std::string& body);

}  // namespace zept::net
