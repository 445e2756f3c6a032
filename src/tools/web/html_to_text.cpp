#include "tools/web/html_to_text.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "base/text.hpp"

namespace zept::tools::web {

namespace {

constexpr std::array<std::string_view, 22> k_block_names = {
    "p",    "br",     "hr",     "h1",      "h2",      "h3",        "h4",  "h5",
    "h6",   "li",     "tr",     "td",      "th",      "div",       "pre", "nav",
    "main", "header", "footer", "section", "article", "blockquote"};

bool is_block_name(std::string_view name) {
  for (auto block : k_block_names) {
    if (name == block)
      return true;
  }
  return false;
}

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<NamedEntity, 14> k_entities = {{{"lt", "<"},
                                                     {"gt", ">"},
                                                     {"amp", "&"},
                                                     {"quot", "\""},
                                                     {"#39", "'"},
                                                     {"apos", "'"},
                                                     {"nbsp", " "},
                                                     {"#160", " "},
                                                     {"mdash", "\u2014"},
                                                     {"#8212", "\u2014"},
                                                     {"ndash", "\u2013"},
                                                     {"#8211", "\u2013"},
                                                     {"hellip", "..."},
                                                     {"#8230", "..."}}};

// An entity name is at most this long, so looking for its ";" never scans the rest of the page.
constexpr std::size_t k_max_entity_name = 32;

bool is_entity_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

// "#N" or "#xH": the code point it names, U+FFFD for one that is no character (zero, a
// surrogate, beyond U+10FFFF); none when the name is not a number of that form.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#')
    return std::nullopt;
  int base = 10;
  std::size_t start = 1;
  if (name[1] == 'x' || name[1] == 'X') {
    base = 16;
    start = 2;
  }
  if (start >= name.size())
    return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < name.size(); ++i) {
    int digit = digit_value(name[i], base);
    if (digit < 0)
      return std::nullopt;
    // The name is short, but digits can still run past any code point; stop counting there.
    if (value <= 0x10FFFF)
      value = value * base + digit;
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return U'\uFFFD';
  return static_cast<char32_t>(value);
}

// The length of the entity name after the "&" at `pos` when a ";" closes it in time; none when
// the "&" starts no entity.
std::optional<std::size_t> entity_length(std::string_view html, std::size_t pos) {
  std::size_t i = pos + 1;
  while (i < html.size() && i - pos - 1 < k_max_entity_name && is_entity_char(html[i]))
    ++i;
  std::size_t length = i - pos - 1;
  if (length == 0 || i >= html.size() || html[i] != ';')
    return std::nullopt;
  return length;
}

void write_entity(std::string& out, std::string_view name) {
  for (const auto& entity : k_entities) {
    if (entity.name == name) {
      out += entity.text;
      return;
    }
  }
  if (auto code_point = numeric_reference(name))
    text::append_utf8(out, *code_point);
  // Any other name is dropped.
}

// The element name of a tag's text: lower-cased, leading "/" removed, up to the first white
// space, a final "/" removed (so "br/" is "br").
std::string tag_name(std::string_view tag) {
  std::size_t start = 0;
  while (start < tag.size() && tag[start] == '/')
    ++start;
  std::size_t pos = start;
  std::size_t end = start;
  while (pos < tag.size()) {
    if (text::is_white_space(text::decode_utf8(tag, pos)))
      break;
    end = pos;
  }
  std::string_view name = tag.substr(start, end - start);
  if (!name.empty() && name.back() == '/')
    name.remove_suffix(1);
  return text::to_lower_unicode(name);
}

std::string first_pass(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::string tag;
  bool in_tag = false;
  bool skipping = false;
  bool line_ended = false;

  for (std::size_t i = 0; i < html.size(); ++i) {
    // Every character that decides anything is ASCII, and the bytes of a longer UTF-8 character
    // are never ASCII, so such characters pass through byte by byte.
    const char c = html[i];
    if (c == '<') {
      tag.clear();
      in_tag = true;
      continue;
    }
    if (in_tag) {
      if (c != '>') {
        tag.push_back(c);
        continue;
      }
      in_tag = false;
      std::string_view trimmed = text::trim_unicode(tag);
      const bool closing = !trimmed.empty() && trimmed.front() == '/';
      const std::string name = tag_name(trimmed);
      if (name == "script" || name == "style")
        skipping = !closing;
      if (is_block_name(name)) {
        if (!line_ended)
          out.push_back('\n');
        line_ended = true;
      }
      tag.clear();
      continue;
    }
    if (skipping)
      continue;
    if (c == ' ' || c == '\t') {
      if (line_ended)
        continue;
      out.push_back(c);
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (line_ended)
        continue;
      out.push_back('\n');
      line_ended = true;
      continue;
    }
    if (c == '&') {
      line_ended = false;
      if (auto length = entity_length(html, i)) {
        write_entity(out, html.substr(i + 1, *length));
        i += *length + 1;
      } else {
        out.push_back('&');
      }
      continue;
    }
    out.push_back(c);
    line_ended = false;
  }
  return out;
}

// Lines trimmed, runs of empty lines shown as one, the whole trimmed.
std::string second_pass(std::string_view text_in) {
  std::string out;
  out.reserve(text_in.size());
  int empty_lines = 0;
  std::size_t start = 0;
  while (start <= text_in.size()) {
    std::size_t end = text_in.find('\n', start);
    if (end == std::string_view::npos)
      end = text_in.size();
    std::string_view line = text::trim_unicode(text_in.substr(start, end - start));
    if (!line.empty()) {
      out += line;
      out.push_back('\n');
      empty_lines = 0;
    } else if (++empty_lines == 1) {
      out.push_back('\n');
    }
    start = end + 1;
  }
  return std::string(text::trim_unicode(out));
}

}  // namespace

std::string html_to_text(std::string_view html) {
  return second_pass(first_pass(html));
}

}  // namespace zept::tools::web
