#pragma once

// Base64, the one codec of the program: the standard padded form out; in, either strictly (the
// signed update files) or leniently, as a browser may hand it over (both alphabets, padding or
// none, lines broken anywhere).

#include <optional>
#include <string>
#include <string_view>

namespace zept::base64 {

// The standard alphabet with "=" padding, four characters for every started group of three
// bytes, no line breaks.
std::string encode(std::string_view bytes);

// Reads only what `encode` writes: the standard alphabet, the padding its length calls for, the
// unused bits of the last character zero, and nothing else (no white space). Nothing otherwise.
std::optional<std::string> decode(std::string_view text);

// Reads Base64 leniently: white space anywhere is dropped; "+" or "-" is 62, "/" or "_" is 63;
// padding may be missing; an "=" opening a group ends the text, one in the third or fourth place
// closes its group. Nothing when any other character appears or a group has "=" second.
std::optional<std::string> decode_lenient(std::string_view text);

}  // namespace zept::base64
