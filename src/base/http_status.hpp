#pragma once

// The one table of HTTP reason phrases, for the client's error texts, the updater's download
// failure and the status lines of the local server alike.

#include <string_view>

namespace zept::http {

// The standard reason phrase of a status code ("Content Too Large"), empty for a code that has
// none.
std::string_view reason_phrase(long status);

}  // namespace zept::http
