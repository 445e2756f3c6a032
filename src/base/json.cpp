#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "base/text.hpp"

namespace zept::json {

namespace {

struct ParseRefusal {
  std::string message;
};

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

}  // namespace

std::expected<Value, std::string> parse_text(std::string_view text, ParseOptions options) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("expected value at line 1 column 1"));
  }
  std::vector<std::unordered_set<std::string>> members;
  int depth = 0;
  auto callback = [&](int, Value::parse_event_t event, Value& parsed) -> bool {
    switch (event) {
      case Value::parse_event_t::object_start:
      case Value::parse_event_t::array_start:
        if (++depth >= options.max_depth) {
          throw ParseRefusal{"recursion limit exceeded"};
        }
        members.emplace_back();
        break;
      case Value::parse_event_t::object_end:
      case Value::parse_event_t::array_end:
        --depth;
        members.pop_back();
        break;
      case Value::parse_event_t::key:
        if (options.refuse_duplicates && !members.empty()) {
          const auto& name = parsed.get_ref<const std::string&>();
          if (!members.back().insert(name).second) {
            throw ParseRefusal{"duplicate field `" + name + "`"};
          }
        }
        break;
      case Value::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback, true, false);
  } catch (const ParseRefusal& refusal) {
    return std::unexpected(refusal.message);
  } catch (const Value::exception& error) {
    return std::unexpected(strip_library_prefix(error.what()));
  }
}

Result<Value> parse(std::string_view text, ParseOptions options) {
  auto value = parse_text(text, options);
  if (!value)
    return fail(AppError::from_json_error(std::move(value).error()));
  return std::move(*value);
}

void append_quoted(std::string& out, std::string_view raw) {
  // Invalid UTF-8 cannot be written as JSON text; such bytes become U+FFFD.
  std::string repaired;
  std::string_view input = raw;
  if (!text::is_valid_utf8(raw)) {
    repaired = text::repair_utf8(raw);
    input = repaired;
  }
  out.push_back('"');
  // Runs of bytes that need no escape are copied whole: texts are mostly such bytes.
  auto needs_escape = [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  };
  auto plain_start = input.begin();
  for (auto at = input.begin(); at != input.end(); ++at) {
    const char c = *at;
    if (!needs_escape(c))
      continue;
    out.append(plain_start, at);
    plain_start = at + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
        out += buffer;
      }
    }
  }
  out.append(plain_start, input.end());
  out.push_back('"');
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

std::string dump(const Value& value) {
  Writer writer;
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
