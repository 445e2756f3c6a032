#include "runtime/execution/text_tool_calls.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"

namespace zept::runtime::execution {

namespace {

constexpr std::string_view k_fence = "```";

// The working text of the extraction: the text before the cursor in `m_left`, the text after it
// in `m_right` from `m_r` on. Every stage scans forward and removes spans at or just behind the
// cursor, so moving the cursor and removing text cost only the bytes that move, and the text is
// never rebuilt in the middle. Bytes moved into `m_left` all came out of `m_right`, so
// `m_r >= m_left.size()` always holds and a step back always fits.
class WorkText {
 public:
  explicit WorkText(std::string text) : m_right(std::move(text)) {}

  std::size_t size() const { return m_left.size() + m_right.size() - m_r; }

  // The text from `pos` to the end. Reading ahead of the cursor moves nothing; reading behind
  // it moves the cursor back there.
  std::string_view from(std::size_t pos) {
    if (pos > size()) pos = size();
    if (pos < m_left.size()) seek(pos);
    return std::string_view(m_right).substr(m_r + (pos - m_left.size()));
  }

  char at(std::size_t pos) const {
    return pos < m_left.size() ? m_left[pos] : m_right[m_r + pos - m_left.size()];
  }

  // Removes `count` bytes from `pos` on.
  void remove(std::size_t pos, std::size_t count) {
    seek(pos);
    m_r += count;
  }

  // Finds `needle` at or after `pos`; npos when absent.
  std::size_t find(std::string_view needle, std::size_t pos) {
    const auto rest = from(pos);
    const auto found = rest.find(needle);
    return found == std::string_view::npos ? std::string_view::npos : pos + found;
  }

  std::string take() {
    if (m_left.empty()) {
      // Nothing was removed before the cursor: the text is the rest of `m_right`.
      m_right.erase(0, m_r);
      m_r = 0;
      return std::move(m_right);
    }
    m_left.append(m_right, m_r, std::string::npos);
    m_right.clear();
    m_r = 0;
    return std::move(m_left);
  }

 private:
  // Puts the cursor at `pos`.
  void seek(std::size_t pos) {
    if (pos > m_left.size()) {
      const std::size_t count = pos - m_left.size();
      m_left.append(m_right, m_r, count);
      m_r += count;
    } else if (pos < m_left.size()) {
      const std::size_t count = m_left.size() - pos;
      m_r -= count;
      std::memcpy(m_right.data() + m_r, m_left.data() + pos, count);
      m_left.resize(pos);
    }
  }

  std::string m_left;
  std::string m_right;
  std::size_t m_r = 0;
};

bool is_name_char(char32_t c) {
  return text::is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

bool is_valid_name(std::string_view name) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    if (!is_name_char(text::decode_utf8(name, pos))) return false;
  }
  return true;
}

// Strict JSON: one value, then only spaces, tabs, carriage returns and line feeds. The depth
// limit holds for model-written text like for any outside input.
std::optional<json::Value> parse_strict(std::string_view text) {
  // Most argument texts start with a bracket no JSON value starts with; they need no parse (and
  // no thrown parse error).
  if (text.empty() || std::string_view("{[\"-0123456789tfn").find(text.front()) ==
                          std::string_view::npos) {
    return std::nullopt;
  }
  auto parsed = json::parse_text(text, json::ParseOptions{.refuse_duplicates = false});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

struct JsonCall {
  std::string name;
  json::Value arguments;
};

// The call of a JSON block: the name from "name", else "tool", counting only as a string; the
// arguments from the first of "arguments", "args", "parameters", whatever their type.
std::optional<JsonCall> read_json_call(std::string_view body) {
  auto value = parse_strict(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* name = nullptr;
  if (auto it = value->find("name"); it != value->end()) {
    name = &*it;
  } else if (auto tool = value->find("tool"); tool != value->end()) {
    name = &*tool;
  }
  if (name == nullptr || !name->is_string()) return std::nullopt;
  JsonCall call{name->get<std::string>(), json::Value::object()};
  for (const char* key : {"arguments", "args", "parameters"}) {
    if (auto it = value->find(key); it != value->end()) {
      call.arguments = *it;
      break;
    }
  }
  return call;
}

struct Extraction {
  std::vector<models::ToolCall> calls;
  std::uint32_t counter = 0;

  void add(std::string_view prefix, std::string name, json::Value arguments) {
    ++counter;
    calls.push_back({std::string(prefix) + std::to_string(counter), std::move(name),
                     std::move(arguments)});
  }
};

std::size_t back_off(std::size_t pos, std::size_t marker_length) {
  return pos >= marker_length - 1 ? pos - (marker_length - 1) : 0;
}

// The closing tags "</call:{name}>" of a text, by name, at their positions in that text in
// rising order. Only a valid name can close a tag, and no valid name holds "<", so reading a
// name stops at the next marker at the latest: one pass reads them all.
class ClosingTags {
 public:
  explicit ClosingTags(std::string_view text) {
    constexpr std::string_view marker = "</call:";
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
      const std::size_t name_begin = at + marker.size();
      std::size_t pos = name_begin;
      while (pos < text.size() && text[pos] != '>') {
        std::size_t next = pos;
        if (!is_name_char(text::decode_utf8(text, next))) break;
        pos = next;
      }
      if (pos < text.size() && text[pos] == '>') {
        m_positions[std::string(text.substr(name_begin, pos - name_begin))].push_back(at);
      }
    }
  }

  // The first closing tag of `name` at or after `from`, in the first text's positions.
  std::size_t find(const std::string& name, std::size_t from) const {
    const auto it = m_positions.find(name);
    if (it == m_positions.end()) return std::string_view::npos;
    const auto found = std::ranges::lower_bound(it->second, from);
    return found == it->second.end() ? std::string_view::npos : *found;
  }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> m_positions;
};

// After a removal at `s` of the first occurrence of a marker, the text before s holds no whole
// marker, so searching again from the start finds nothing before s - (length - 1): a new marker
// can only straddle the point of removal.
//
// The closing tags are looked up, not searched for: a text of many tags that never close would
// otherwise be read to its end once per tag. Every removal starts at a tag at most a few bytes
// before the last removal, so the text from the last removal on is the stage's first text
// shifted by the bytes removed, and a closing tag can only lie there (none can start inside
// the opening "<call:" that straddles a removal). So a closing tag the search would find is
// one of the first text's, at its first position less the bytes removed.
void stage_call_tags(WorkText& work, Extraction& out) {
  constexpr std::string_view open = "<call:";
  const ClosingTags closing(work.from(0));
  std::size_t removed = 0;
  std::size_t resume = 0;
  while (true) {
    const std::size_t s = work.find(open, resume);
    if (s == std::string_view::npos) return;
    const std::size_t gt = work.find(">", s + open.size());
    if (gt == std::string_view::npos) return;
    std::string inner(work.from(s + open.size()).substr(0, gt - s - open.size()));
    const bool self_closing = !inner.empty() && inner.back() == '/';
    while (!inner.empty() && inner.back() == '/') inner.pop_back();
    const std::string_view trimmed = text::trim_unicode(inner);
    if (trimmed.empty()) return;
    std::size_t name_end = 0;
    std::size_t attributes_start = trimmed.size();
    for (std::size_t pos = 0; pos < trimmed.size();) {
      const std::size_t at = pos;
      if (text::is_white_space(text::decode_utf8(trimmed, pos))) {
        name_end = at;
        attributes_start = pos;
        break;
      }
      name_end = pos;
    }
    const std::string raw_name(trimmed.substr(0, name_end));
    if (!is_valid_name(raw_name)) return;
    json::Value arguments = parse_call_attributes(trimmed.substr(attributes_start));

    std::size_t span_end = gt + 1;
    if (!self_closing) {
      const std::size_t close_size = raw_name.size() + 8;  // "</call:" and ">"
      const std::size_t first = closing.find(raw_name, s + removed);
      if (first != std::string_view::npos) {
        const std::size_t c = first - removed;
        const std::string body(work.from(gt + 1).substr(0, c - gt - 1));
        const auto trimmed_body = text::trim_unicode(body);
        if (!arguments.contains("content") && !trimmed_body.empty()) {
          arguments["content"] = std::string(trimmed_body);
        }
        span_end = c + close_size;
      }
    }
    out.add("call_xml_", normalize_tool_name(raw_name), std::move(arguments));
    work.remove(s, span_end - s);
    removed += span_end - s;
    resume = back_off(s, open.size());
  }
}

void stage_json_tags(WorkText& work, Extraction& out) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> pairs{{
      {"<tool_call>", "</tool_call>"},
      {"<invoke>", "</invoke>"},
      {"<function_call>", "</function_call>"},
  }};
  for (const auto& [open, close] : pairs) {
    std::size_t resume = 0;
    while (true) {
      const std::size_t o = work.find(open, resume);
      if (o == std::string_view::npos) break;
      const std::size_t c = work.find(close, o);
      if (c == std::string_view::npos) break;
      const std::string body(work.from(o + open.size()).substr(0, c - o - open.size()));
      if (auto call = read_json_call(text::trim_unicode(body))) {
        out.add("call_txt_", normalize_tool_name(call->name), std::move(call->arguments));
      }
      work.remove(o, c + close.size() - o);
      resume = back_off(o, open.size());
    }
  }
}

void stage_fenced_blocks(WorkText& work, Extraction& out) {
  constexpr std::array<std::string_view, 3> openers{"```tool_call", "```tool", "```json_tool"};
  for (const auto opener : openers) {
    std::size_t resume = 0;
    while (true) {
      const std::size_t o = work.find(opener, resume);
      if (o == std::string_view::npos) break;
      const std::size_t f = work.find(k_fence, o + opener.size());
      if (f == std::string_view::npos) break;
      const std::string body(work.from(o + opener.size()).substr(0, f - o - opener.size()));
      if (auto call = read_json_call(text::trim_unicode(body))) {
        out.add("call_txt_", normalize_tool_name(call->name), std::move(call->arguments));
      }
      work.remove(o, f + k_fence.size() - o);
      resume = back_off(o, opener.size());
    }
  }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "call:" with its letters compared without case, at or after `pos`.
std::size_t find_call_marker(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos; i + 5 <= text.size(); ++i) {
    if (ascii_lower(text[i]) == 'c' && ascii_lower(text[i + 1]) == 'a' &&
        ascii_lower(text[i + 2]) == 'l' && ascii_lower(text[i + 3]) == 'l' && text[i + 4] == ':') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::size_t count_quotes(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '"';
  return n;
}

bool has_query(const json::Value& arguments) {
  if (!arguments.is_object()) return false;
  const auto it = arguments.find("query");
  return it != arguments.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Where the last two quotes of the text stand, kept across removals that leave both in place
// (many search calls after the quotes would otherwise each read the text back to them).
struct LastQuotes {
  std::size_t before = 0;
  std::size_t last = 0;
  bool known = false;

  void removed(std::size_t at, std::size_t count) {
    if (!known || last < at) return;  // both before the removal
    if (before >= at + count) {       // both after it
      before -= count;
      last -= count;
    } else if (before < at && at + count <= last) {  // between them
      last -= count;
    } else {  // one of them went
      known = false;
    }
  }
};

void stage_plain_calls(WorkText& work, Extraction& out) {
  LastQuotes last_quotes;
  std::size_t p = 0;
  // The first "(" or "{" at or after some position, valid until text is removed; removal
  // never adds a bracket, so once none is found no later marker can make a call.
  std::size_t bracket = std::string_view::npos;
  bool bracket_known = false;
  std::size_t quotes = count_quotes(work.from(0));
  // Where the search for the next marker starts. The text from p up to here holds no marker:
  // the last one found was the first at or after p, and a removal can only form a new one
  // across its own start. So the search finds what a search from p finds.
  std::size_t scan = 0;
  while (p < work.size()) {
    const std::string_view rest = work.from(scan);
    const std::size_t found = find_call_marker(rest, 0);
    if (found == std::string_view::npos) return;
    const std::size_t s = scan + found;
    const std::size_t q = s + 5;
    if (!bracket_known || bracket < q) {
      const auto tail = work.from(q);
      const auto b = tail.find_first_of("({");
      if (b == std::string_view::npos) return;
      bracket = q + b;
      bracket_known = true;
    }
    const std::size_t b = bracket;
    // The name between the marker and the bracket: it fails at its first unusable character.
    const std::string_view between = work.from(q).substr(0, b - q);
    std::size_t pos = 0;
    while (pos < between.size()) {
      std::size_t next = pos;
      if (!text::is_white_space(text::decode_utf8(between, next))) break;
      pos = next;
    }
    const std::size_t name_begin = pos;
    std::size_t name_end = pos;
    bool usable = true;
    // Where the next marker that can read differently starts: markers before it lie inside the
    // name, read the same characters up to the failure ("call:" is made of name characters)
    // and fail there too, so the search skips them instead of reading a long name once for
    // each marker in it.
    std::size_t next_distinct = q;
    while (pos < between.size()) {
      std::size_t next = pos;
      const char32_t c = text::decode_utf8(between, next);
      if (text::is_white_space(c)) {
        // Only white space may follow the name.
        std::size_t tail = next;
        while (tail < between.size()) {
          std::size_t after = tail;
          if (!text::is_white_space(text::decode_utf8(between, after))) {
            usable = false;
            // One that ends where the name ends skips the white space and reads the next word.
            next_distinct = std::max(q, back_off(q + name_end, 6));
            break;
          }
          tail = after;
        }
        break;
      }
      if (!is_name_char(c)) {
        usable = false;
        next_distinct = std::max(q, back_off(q + pos, 5));
        break;
      }
      pos = next;
      name_end = pos;
    }
    if (!usable || name_end == name_begin) {
      p = scan = next_distinct;
      continue;
    }
    const std::string raw_name(between.substr(name_begin, name_end - name_begin));

    const char opener = work.at(b);
    const char closer = opener == '(' ? ')' : '}';
    const std::string_view from_bracket = work.from(b);
    std::size_t depth = 0;
    std::size_t end = std::string_view::npos;  // just after the closer
    for (std::size_t i = 0; i < from_bracket.size(); ++i) {
      if (from_bracket[i] == opener) {
        ++depth;
      } else if (from_bracket[i] == closer && --depth == 0) {
        end = i + 1;
        break;
      }
    }
    std::string argument_text;
    std::size_t span_end;
    if (end == std::string_view::npos) {
      argument_text.assign(from_bracket);
      argument_text.push_back(closer);
      span_end = work.size();
    } else {
      argument_text.assign(from_bracket.substr(0, end));
      span_end = b + end;
    }
    json::Value arguments = parse_tool_arguments(argument_text);
    std::string name = normalize_tool_name(raw_name);

    if (name == "web_search" && !has_query(arguments) && quotes >= 2) {
      if (!last_quotes.known) {
        std::size_t last = work.size();
        while (work.at(--last) != '"') {
        }
        std::size_t before = last;
        while (work.at(--before) != '"') {
        }
        last_quotes = {before, last, true};
      }
      const std::size_t before = last_quotes.before;
      const std::size_t last = last_quotes.last;
      std::string between_quotes;
      for (std::size_t i = before + 1; i < last; ++i) between_quotes.push_back(work.at(i));
      const auto query = text::trim_unicode(between_quotes);
      if (!query.empty()) {
        if (!arguments.is_object()) arguments = json::Value::object();
        arguments["query"] = std::string(query);
      }
    }
    out.add("call_txt_", std::move(name), std::move(arguments));

    std::size_t span_begin = s;
    while (span_begin > 0) {
      const char c = work.at(span_begin - 1);
      if (c != ' ' && c != '*' && c != '-' && c != '[') break;
      --span_begin;
    }
    while (span_end < work.size()) {
      const char c = work.at(span_end);
      if (c != '\n' && c != '\r' && c != '*' && c != ']') break;
      ++span_end;
    }
    quotes -= count_quotes(work.from(span_begin).substr(0, span_end - span_begin));
    work.remove(span_begin, span_end - span_begin);
    last_quotes.removed(span_begin, span_end - span_begin);
    bracket_known = false;
    scan = std::max(p, back_off(span_begin, 5));
  }
}

// Trailing "," then ";" (for pair values), then the three kinds of quotes at both ends.
std::string_view clean_value(std::string_view raw, bool strip_separators) {
  std::string_view v = text::trim_unicode(raw);
  if (strip_separators) {
    while (!v.empty() && v.back() == ',') v.remove_suffix(1);
    while (!v.empty() && v.back() == ';') v.remove_suffix(1);
    v = text::trim_unicode(v);
  }
  for (const char quote : {'"', '\'', '`'}) {
    while (!v.empty() && v.front() == quote) v.remove_prefix(1);
    while (!v.empty() && v.back() == quote) v.remove_suffix(1);
  }
  return v;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The decimal forms a standard floating-point reader takes: a sign, digits with at most one
// point (at least one digit), an exponent; or infinity and not-a-number in any case.
bool is_float_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const std::string lower = text::to_lower_ascii(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!all_digits(s.substr(i))) return false;
    i = s.size();
  }
  return i == s.size();
}

json::Value typed_value(std::string_view v) {
  const std::string lower = text::to_lower_ascii(v);
  if (lower == "true") return true;
  if (lower == "false") return false;
  std::string_view digits = v;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (all_digits(digits)) {
    std::int64_t n = 0;
    const char* begin = v.data() + (v.front() == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, v.data() + v.size(), n);
    if (ec == std::errc() && ptr == v.data() + v.size()) return n;
  }
  if (is_float_text(v)) {
    // from_chars does not take a leading "+" and, unlike strtod, ignores the locale.
    const std::string_view unsigned_text = v.front() == '+' ? v.substr(1) : v;
    double d = 0;
    const auto [ptr, ec] =
        std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Too small reads as zero, too large as infinity, which has no JSON number.
      const bool tiny = lower.find("e-") != std::string::npos;
      if (!tiny) return nullptr;
      return v.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || !std::isfinite(d)) return nullptr;
    return d;
  }
  return std::string(v);
}

bool is_key_char(char32_t c) {
  return text::is_alphanumeric(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string normalize_tool_name(std::string_view name) {
  constexpr std::array<std::string_view, 13> prefixes{
      "default_api:", "default_api.", "functions:", "functions.", "tools:", "tools.", "tool:",
      "tool.",        "api:",         "api.",       "call:",      "call.",  "mcp__"};
  std::string_view n = text::trim_unicode(name);
  for (const auto prefix : prefixes) {
    if (n.starts_with(prefix)) {
      n.remove_prefix(prefix.size());
      n = text::trim_unicode(n);
    }
  }
  std::string out(n);
  for (auto& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

json::Value parse_tool_arguments(std::string_view text_in) {
  const std::string_view trimmed = text::trim_unicode(text_in);
  if (auto value = parse_strict(trimmed)) return std::move(*value);

  std::string_view t = trimmed;
  if (t.size() >= 2 &&
      ((t.front() == '(' && t.back() == ')') || (t.front() == '{' && t.back() == '}'))) {
    t = t.substr(1, t.size() - 2);
  } else {
    while (!t.empty() && t.front() == '{') t.remove_prefix(1);
    while (!t.empty() && t.front() == '(') t.remove_prefix(1);
    while (!t.empty() && t.back() == '}') t.remove_suffix(1);
    while (!t.empty() && t.back() == ')') t.remove_suffix(1);
  }

  struct Pair {
    std::string key;
    std::size_t scan_start;
    std::size_t value_pos;
  };
  std::vector<Pair> pairs;
  std::size_t pos = 0;
  bool at_start = true;
  while (pos <= t.size()) {
    if (at_start) {
      at_start = false;
      const std::size_t start = pos;
      std::size_t i = pos;
      auto skip_space = [&] {
        while (i < t.size()) {
          std::size_t next = i;
          if (!text::is_white_space(text::decode_utf8(t, next))) break;
          i = next;
        }
      };
      skip_space();
      const std::size_t key_begin = i;
      while (i < t.size()) {
        std::size_t next = i;
        if (!is_key_char(text::decode_utf8(t, next))) break;
        i = next;
      }
      const std::size_t key_end = i;
      if (key_end > key_begin) {
        skip_space();
        if (i < t.size() && (t[i] == '=' || t[i] == ':')) {
          pairs.push_back({std::string(t.substr(key_begin, key_end - key_begin)), start, i + 1});
          pos = i + 1;
          continue;
        }
      }
    }
    if (pos >= t.size()) break;
    const char c = t[pos];
    text::decode_utf8(t, pos);
    if (c == '\n' || c == ',' || c == ';') at_start = true;
  }

  if (pairs.empty()) {
    const auto rest = clean_value(t, false);
    if (rest.empty()) return json::Value::object();
    return json::Value{{"query", std::string(rest)}};
  }
  json::Value object = json::Value::object();
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const std::size_t end = k + 1 < pairs.size() ? pairs[k + 1].scan_start : t.size();
    const auto raw = t.substr(pairs[k].value_pos, end - pairs[k].value_pos);
    object[pairs[k].key] = typed_value(clean_value(raw, true));
  }
  return object;
}

json::Value parse_call_attributes(std::string_view t) {
  json::Value object = json::Value::object();
  auto is_space_at = [&](std::size_t i) {
    std::size_t next = i;
    return text::is_white_space(text::decode_utf8(t, next));
  };
  auto advance = [&](std::size_t i) {
    text::decode_utf8(t, i);
    return i;
  };
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_space_at(i)) i = advance(i);
    if (i >= t.size()) break;
    const std::size_t key_begin = i;
    while (i < t.size() && !is_space_at(i) && t[i] != '=' && t[i] != '/' && t[i] != '>') {
      i = advance(i);
    }
    if (i == key_begin) {
      ++i;  // a lone "/", ">" or "="
      continue;
    }
    const std::string key(t.substr(key_begin, i - key_begin));
    std::string value;
    if (i >= t.size()) {
      object[key] = value;
      break;
    }
    if (t[i] == '/' || t[i] == '>') {
      ++i;
      object[key] = value;
      continue;
    }
    while (i < t.size() && (t[i] == '=' || is_space_at(i))) i = advance(i);
    if (i >= t.size()) {
      object[key] = value;
      break;
    }
    if (t[i] == '"' || t[i] == '\'') {
      const char quote = t[i++];
      while (i < t.size() && t[i] != quote) {
        if (t[i] == '\\') {
          // The backslash goes; the character after it is taken as it is.
          if (++i >= t.size()) break;
        }
        const std::size_t next = advance(i);
        value.append(t.substr(i, next - i));
        i = next;
      }
      if (i < t.size()) ++i;  // the closing quote
    } else {
      const std::size_t value_begin = i;
      while (i < t.size() && !is_space_at(i) && t[i] != '/' && t[i] != '>') i = advance(i);
      value.assign(t.substr(value_begin, i - value_begin));
      if (i < t.size()) i = advance(i);
    }
    object[key] = value;
  }
  return object;
}

TextToolCalls extract_text_tool_calls(std::string_view reply) {
  Extraction out;
  WorkText work{std::string(reply)};
  stage_call_tags(work, out);
  WorkText second{work.take()};
  stage_json_tags(second, out);
  WorkText third{second.take()};
  stage_fenced_blocks(third, out);
  WorkText fourth{third.take()};
  stage_plain_calls(fourth, out);
  const std::string rest = fourth.take();
  return {std::move(out.calls), std::string(text::trim_unicode(rest))};
}

}  // namespace zept::runtime::execution
