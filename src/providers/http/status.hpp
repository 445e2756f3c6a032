#pragma once

#include <string>
#include <string_view>

namespace zept::providers::http {

// The standard reason phrase of a status code, empty for a code that has none.
std::string_view reason_phrase(long status);
// "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);
inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace zept::providers::http
