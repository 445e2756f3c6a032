#pragma once

// Small routines over UTF-8 text that several modules share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zept::text {

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string repair_utf8(std::string_view bytes);
// Number of characters (code points) of valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first `count` characters of the text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count);
// A preview of a text of any size: its first `count` characters, followed by " […]" when more
// followed them.
std::string preview(std::string_view text, std::size_t count);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// The text without a final character whose bytes are incomplete (a slice cut inside a
// character); anything else, invalid bytes included, stays.
std::string_view without_incomplete_tail(std::string_view text);
// Whether the text is one Unicode white-space character.
bool is_space_char(std::string_view character);

// Trims every Unicode white-space character at both ends.
std::string_view trim_unicode(std::string_view text);
// Trims ASCII white space (blank, tab, line feed, carriage return, form feed, vertical tab).
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);
// Words of a text: maximal runs of characters other than Unicode white space.
std::size_t count_words(std::string_view text);

std::string to_lower_ascii(std::string_view text);
// Full Unicode lower-casing (multi-character mappings and the final sigma included); invalid
// UTF-8 becomes U+FFFD first.
std::string to_lower_unicode(std::string_view text);
// Full Unicode upper-casing ("ß" becomes "SS"); invalid UTF-8 becomes U+FFFD first.
std::string to_upper_unicode(std::string_view text);

// Character classes of the Unicode Character Database.
// White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 (not U+001C-U+001F nor U+200B, whatever isspace says).
bool is_white_space(char32_t c);
// Alphabetic, or a number of the categories Nd, Nl and No.
bool is_alphanumeric(char32_t c);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
std::vector<std::string_view> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Decodes one code point at `pos`, advancing it; invalid bytes give U+FFFD and advance by one.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);
// Appends UTF-16 code units as UTF-8; a surrogate without its partner becomes U+FFFD.
void append_utf16(std::string& out, std::u16string_view units);

}  // namespace zept::text
