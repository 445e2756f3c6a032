#pragma once

// Base64 as the project previews and exports need it: the standard padded form out, and in,
// whatever a browser may hand over (both alphabets, padding or none, lines broken anywhere).

#include <optional>
#include <string>
#include <string_view>

namespace zept::commands::projects::exports {

// The standard alphabet with "=" padding, four characters for every started group of three
// bytes, no line breaks.
std::string encode_base64(std::string_view bytes);

// Reads Base64 leniently: white space anywhere is dropped; "+" or "-" is 62, "/" or "_" is 63;
// padding may be missing; an "=" opening a group ends the text, one in the third or fourth place
// closes its group. Nothing when any other character appears or a group has "=" second.
std::optional<std::string> decode_base64_lenient(std::string_view text);

}  // namespace zept::commands::projects::exports
