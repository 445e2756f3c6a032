#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zept::providers::http {

// The standard reason phrase of a status code, empty for a code that has none.
std::string_view reason_phrase(long status);
// "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);
inline bool is_success(long status) { return status >= 200 && status <= 299; }

// Provider "{prefix} {status text}: {body}", the body verbatim.
AppError status_error(std::string_view prefix, long status, const std::string& body);
// A success body as JSON; text that does not parse fails with the client's decode text.
Result<json::Value> parse_body(const std::string& body);

}  // namespace zept::providers::http
