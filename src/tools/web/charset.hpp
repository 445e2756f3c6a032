#pragma once

// Text of a fetched body in its charset.

#include <string>
#include <string_view>

namespace zept::tools::web {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type);

// The bytes decoded from the charset to UTF-8 (through iconv), each byte that cannot be decoded
// shown as U+FFFD. UTF-8 when the charset is empty or unknown.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace zept::tools::web
