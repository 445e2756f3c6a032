#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/text.hpp"

namespace zept::json {

namespace {

std::string strip_library_prefix(std::string message) {
  // The library puts its own exception id in front ("[json.exception.parse_error.101] ").
  if (!message.empty() && message.front() == '[') {
    auto close = message.find("] ");
    if (close != std::string::npos) {
      message.erase(0, close + 2);
    }
  }
  return message;
}

// Writes the shortest digits of a finite value in the layout used throughout the system: plain
// decimals for moderate exponents (with ".0" for whole numbers), scientific form "1e20" or
// "1.5e-7" outside them. `max_plain` is the largest decimal exponent written plainly.
std::string layout_shortest(const char* digits_begin, const char* digits_end, int exponent10,
                            bool negative, int max_plain, int min_point) {
  // digits are d1 d2 ... dn and the value is 0.d1d2...dn * 10^(point)
  std::string digits(digits_begin, digits_end);
  const int length = static_cast<int>(digits.size());
  const int point = exponent10 + 1;  // position of the decimal point after the first digit
  std::string out;
  if (negative)
    out.push_back('-');
  if (point > 0 && point <= max_plain) {
    if (length <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - length), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
  } else if (point <= 0 && point > min_point) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

template <class F>
std::string format_shortest(F value, int max_plain, int min_point) {
  if (!std::isfinite(value))
    return "null";
  if (value == 0)
    return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  // scientific form: [-]d[.ddd]e(+|-)xx
  const char* p = buffer;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  std::string digits;
  const char* e = p;
  while (e < end && *e != 'e') {
    if (*e != '.')
      digits.push_back(*e);
    ++e;
  }
  int exponent = 0;
  if (e < end) {
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  }
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  return layout_shortest(digits.data(), digits.data() + digits.size(), exponent, negative,
                         max_plain, min_point);
}

void dump_value(Writer& writer, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      writer.null();
      return;
    case Value::value_t::boolean:
      writer.boolean(value.get<bool>());
      return;
    case Value::value_t::number_integer:
      writer.integer(value.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      writer.unsigned_integer(value.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      writer.number(value.get<double>());
      return;
    case Value::value_t::string:
      writer.string(value.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      writer.null();
      return;
    case Value::value_t::array:
      writer.begin_array();
      for (const auto& item : value)
        dump_value(writer, item);
      writer.end_array();
      return;
    case Value::value_t::object:
      writer.begin_object();
      for (const auto& [name, item] : value.items()) {
        writer.key(name);
        dump_value(writer, item);
      }
      writer.end_object();
      return;
  }
}

// Builds the value as the reader reports its parts, refusing nesting past the limit and, when
// asked, a member name that its object already holds. The library's own callback reader does
// this too, but it looks through the whole parent object at each closing brace, so an object of
// many members cost the square of its width; here each event costs the same whatever came
// before it.
class TreeBuilder {
 public:
  using string_t = Value::string_t;
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using binary_t = Value::binary_t;

  TreeBuilder(Value& root, const ParseOptions& options) : m_root(root), m_options(options) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return put(value) != nullptr; }
  // The reader's buffer is refilled from empty for its next token, so its text may be taken.
  bool string(string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(binary_t& value) { return put(Value::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    auto& members = m_open.back()->get_ref<Value::object_t&>();
    auto [at, added] = members.try_emplace(std::move(name));
    if (!added && m_options.refuse_duplicates)
      return refuse("duplicate field `" + at->first + "`");
    m_member = &at->second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    return refuse(strip_library_prefix(error.what()));
  }

  std::string take_refusal() { return std::move(m_refusal); }

 private:
  // Places a value where the text has it: the whole value, the next element of the open array,
  // or the member whose name came last.
  template <class V>
  Value* put(V&& value) {
    if (m_open.empty()) {
      m_root = Value(std::forward<V>(value));
      return &m_root;
    }
    Value& parent = *m_open.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Value::array_t&>();
      elements.emplace_back(std::forward<V>(value));
      return &elements.back();
    }
    *m_member = Value(std::forward<V>(value));
    return m_member;
  }

  bool open(Value::value_t kind) {
    // The outermost container is level 1, so the limit itself is refused.
    if (static_cast<int>(m_open.size()) + 1 >= m_options.max_depth)
      return refuse("recursion limit exceeded");
    m_open.push_back(put(kind));
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  bool refuse(std::string message) {
    m_refusal = std::move(message);
    return false;
  }

  Value& m_root;
  const ParseOptions& m_options;
  std::vector<Value*> m_open;
  Value* m_member = nullptr;
  std::string m_refusal;
};

}  // namespace

Result<Value> parse_text(std::string_view text, ParseOptions options) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail(AppError::from_json_error("expected value at line 1 column 1"));
  }
  Value root;
  TreeBuilder builder(root, options);
  try {
    if (Value::sax_parse(text.begin(), text.end(), &builder))
      return root;
  } catch (const Value::exception& error) {
    return fail(AppError::from_json_error(strip_library_prefix(error.what())));
  }
  return fail(AppError::from_json_error(builder.take_refusal()));
}

namespace {

// The bytes each byte takes inside a JSON string: 2 for the short escapes, 6 for the other
// control characters (\u00XX), 1 for every other byte.
constexpr std::array<std::uint8_t, 256> k_quoted_length = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (std::size_t c = 0; c < lengths.size(); ++c)
    lengths[c] = c < 0x20 ? 6 : 1;
  for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
    lengths[static_cast<unsigned char>(c)] = 2;
  return lengths;
}();

// Answers of many megabytes are quoted here, so texts are read eight bytes at a time: most words
// of a text hold no byte to escape. Each test below keeps to the byte it looks at (no carry
// crosses into the next), and marks it with the byte's top bit.
using Word = std::uint64_t;
constexpr Word k_low_bits = 0x7F7F7F7F7F7F7F7FULL;
constexpr Word k_top_bits = 0x8080808080808080ULL;
constexpr Word every_byte(unsigned char value) {
  return 0x0101010101010101ULL * value;
}

Word load_word(const char* at) {
  Word word = 0;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

Word zero_bytes(Word word) {
  return ~(((word & k_low_bits) + k_low_bits) | word) & k_top_bits;
}

// The bytes that a JSON string escapes: the quote, the backslash and the control characters.
Word bytes_to_escape(Word word) {
  const Word below_space = ~(((word & k_low_bits) + every_byte(0x80 - 0x20)) | word) & k_top_bits;
  return below_space | zero_bytes(word ^ every_byte('"')) | zero_bytes(word ^ every_byte('\\'));
}

// The position in its word of the first marked byte (words are read in the machine's order).
std::size_t first_marked(Word marks) {
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

struct QuotedLength {
  std::size_t bytes;
  bool beyond_ascii;
};

// The length of the text quoted, quotes included, and whether it has bytes beyond ASCII: one
// pass, so that a text of ASCII alone is never read again to check its UTF-8.
QuotedLength quoted_length(std::string_view text) {
  std::size_t bytes = 2 + text.size();
  Word seen = 0;
  std::size_t at = 0;
  for (; at + sizeof(Word) <= text.size(); at += sizeof(Word)) {
    const Word word = load_word(text.data() + at);
    seen |= word;
    for (Word marks = bytes_to_escape(word); marks != 0; marks &= marks - 1) {
      const auto c = static_cast<unsigned char>(text[at + first_marked(marks)]);
      bytes += k_quoted_length[c] - 1U;
    }
  }
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    bytes += k_quoted_length[c] - 1U;
    seen |= c;
  }
  return {bytes, (seen & k_top_bits) != 0};
}

// Writes the escape of a byte that needs one.
char* write_escape(char* at, unsigned char c) {
  static constexpr std::string_view k_hex = "0123456789abcdef";
  *at++ = '\\';
  switch (c) {
    case '"':
    case '\\':
      *at++ = static_cast<char>(c);
      break;
    case '\b':
      *at++ = 'b';
      break;
    case '\f':
      *at++ = 'f';
      break;
    case '\n':
      *at++ = 'n';
      break;
    case '\r':
      *at++ = 'r';
      break;
    case '\t':
      *at++ = 't';
      break;
    default:
      at = std::copy_n("u00", 3, at);
      *at++ = k_hex[c >> 4];
      *at++ = k_hex[c & 0xF];
  }
  return at;
}

}  // namespace

void append_quoted(std::string& out, std::string_view raw) {
  // Invalid UTF-8 cannot be written as JSON text; such bytes become U+FFFD.
  std::string repaired;
  std::string_view input = raw;
  auto [length, beyond_ascii] = quoted_length(raw);
  if (beyond_ascii && !text::is_valid_utf8(raw)) {
    repaired = text::repair_utf8(raw);
    input = repaired;
    length = quoted_length(input).bytes;
  }
  // The quoted length is counted first and the text written in place into room made to it once:
  // a long text with many quotes or line breaks is not appended to a piece at a time.
  // (Not resize_and_overwrite: GCC 12's loses what the string held before when it grows.)
  const std::size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  *at++ = '"';
  const char* next = input.data();
  const char* const end = next + input.size();
  // A whole word is copied, then kept up to its first byte to escape. The room left is never
  // less than the bytes left to read plus the closing quote, so the copy stays inside it.
  while (end - next >= static_cast<std::ptrdiff_t>(sizeof(Word))) {
    const Word word = load_word(next);
    const Word marks = bytes_to_escape(word);
    std::memcpy(at, &word, sizeof(word));
    if (marks == 0) {
      at += sizeof(Word);
      next += sizeof(Word);
      continue;
    }
    const std::size_t plain = first_marked(marks);
    at = write_escape(at + plain, static_cast<unsigned char>(next[plain]));
    next += plain + 1;
  }
  for (; next != end; ++next) {
    const auto c = static_cast<unsigned char>(*next);
    if (k_quoted_length[c] == 1)
      *at++ = static_cast<char>(c);
    else
      at = write_escape(at, c);
  }
  *at = '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string format_double(double value) {
  return format_shortest(value, 16, -5);
}
std::string format_float(float value) {
  return format_shortest(value, 13, -6);
}

namespace {

// Nearly the length of the value's compact text: its texts with an eighth more for escapes, and a
// few bytes for everything else. A long answer is then written into room made once; room it does
// not fill is never touched, so a guess on the high side costs nothing.
std::size_t estimated_length(const Value& value) {
  const auto text_length = [](std::size_t size) { return size + size / 8 + 2; };
  switch (value.type()) {
    case Value::value_t::string:
      return text_length(value.get_ref<const std::string&>().size());
    case Value::value_t::array: {
      std::size_t length = 2;
      for (const auto& item : value)
        length += estimated_length(item) + 1;
      return length;
    }
    case Value::value_t::object: {
      std::size_t length = 2;
      for (const auto& [name, item] : value.items())
        length += text_length(name.size()) + 2 + estimated_length(item);
      return length;
    }
    default:
      return 24;
  }
}

}  // namespace

std::string dump(const Value& value) {
  Writer writer;
  writer.reserve(estimated_length(value));
  dump_value(writer, value);
  return writer.take();
}

std::string dump_pretty(const Value& value) {
  Writer writer(true);
  dump_value(writer, value);
  return writer.take();
}

void Writer::newline_indent(std::size_t depth) {
  m_out.push_back('\n');
  m_out.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_levels.empty())
    return;
  auto& level = m_levels.back();
  if (level.count > 0)
    m_out.push_back(',');
  if (m_pretty)
    newline_indent(m_levels.size());
  ++level.count;
}

void Writer::key(std::string_view name) {
  auto& level = m_levels.back();
  if (level.count > 0)
    m_out.push_back(',');
  if (m_pretty)
    newline_indent(m_levels.size());
  ++level.count;
  append_quoted(m_out, name);
  m_out += m_pretty ? ": " : ":";
  m_after_key = true;
}

void Writer::open(char bracket) {
  before_value();
  m_out.push_back(bracket);
  m_levels.push_back({bracket == '{', 0});
}

void Writer::close(char bracket) {
  const bool had_members = m_levels.back().count > 0;
  m_levels.pop_back();
  if (m_pretty && had_members)
    newline_indent(m_levels.size());
  m_out.push_back(bracket);
}

void Writer::scalar(std::string_view text) {
  before_value();
  m_out += text;
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(m_out, text);
}

void Writer::integer(std::int64_t value) {
  scalar(std::to_string(value));
}
void Writer::unsigned_integer(std::uint64_t value) {
  scalar(std::to_string(value));
}
void Writer::value(const Value& value) {
  dump_value(*this, value);
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + format_double(value.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case Value::value_t::binary:
      return "bytes";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

namespace detail {
std::string expected_struct(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}
}  // namespace detail

}  // namespace zept::json
