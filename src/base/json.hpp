#pragma once

// The JSON layer. Two member orders exist in this system and both are produced here:
// - records are written with their members in declared order, through `Writer` and the
//   `Codec` of each type (records declare their fields in `k_fields`);
// - loose JSON values (`Value`) keep object members in ascending byte order of their names.
// Numbers are written in the shortest form that reads back to the same value, with ".0" after a
// whole floating-point number, and null when not finite. Readers accept a record as an object or
// as an array of its fields in order, refuse duplicate members and bound nesting depth.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace zept::json {

// A loose JSON value; its objects are ordered maps, so members come out sorted by name.
using Value = nlohmann::json;

// Containers nested this deep are refused, so outside input cannot exhaust the stack.
inline constexpr int k_max_depth = 128;

struct ParseOptions {
  int max_depth = k_max_depth;
  bool refuse_duplicates = true;
};

// Parses one JSON text. Trailing non-white-space text, a byte-order mark, duplicate members and
// nesting beyond the limit are refused, as a Validation error whose text is the reader's message
// with its position.
Result<Value> parse_text(std::string_view text, ParseOptions options = {});

// The member of that name of an object; none when it is missing or the value is no object.
inline const Value* find_member(const Value& object, std::string_view name) {
  if (!object.is_object())
    return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}
// The same, only when the member is a string.
inline const Value* find_string_member(const Value& object, std::string_view name) {
  const Value* value = find_member(object, name);
  return value != nullptr && value->is_string() ? value : nullptr;
}

// --- Writing -------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);
std::string format_double(double value);
std::string format_float(float value);

// Loose values, members sorted by name.
std::string dump(const Value& value);
std::string dump_pretty(const Value& value);

// Writes JSON text, compact or pretty (members on their own lines, two blanks per level, ": "
// between name and value, empty containers as the two brackets).
class Writer {
 public:
  explicit Writer(bool pretty = false) : m_pretty(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void null() { scalar("null"); }
  void boolean(bool value) { scalar(value ? "true" : "false"); }
  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void number(double value) { scalar(format_double(value)); }
  void number_f32(float value) { scalar(format_float(value)); }
  void value(const Value& value);
  // A value that is JSON text already, put in as it stands.
  void raw_value(std::string_view json_text) { scalar(json_text); }

  // Room for a text of about this many bytes, so that a long one grows without copies.
  void reserve(std::size_t bytes) { m_out.reserve(bytes); }

  const std::string& text() const { return m_out; }
  std::string take() { return std::move(m_out); }

 private:
  struct Level {
    bool is_object;
    int count;
  };
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void scalar(std::string_view text);
  void newline_indent(std::size_t depth);

  bool m_pretty;
  bool m_after_key = false;
  std::string m_out;
  std::vector<Level> m_levels;
};

// --- Enumerations ------------------------------------------------------------------------------

// Each enumeration that crosses a boundary specialises this with its texts in enumerator order.
template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTexts<E>::k_texts;
};

template <TextEnum E>
constexpr std::string_view to_text(E value) {
  return EnumTexts<E>::k_texts[static_cast<std::size_t>(value)];
}

template <TextEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  const auto& texts = EnumTexts<E>::k_texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

// --- Records -----------------------------------------------------------------------------------

// How a field behaves when it is missing from the object form, or from the end of the array form.
enum class Presence {
  Required,   // missing is refused (an optional<> member still reads null as absent)
  Defaulted,  // missing keeps the member's initial value, also at the end of the array form
};

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member,
                            Presence presence = Presence::Required) {
  return {name, member, presence};
}

// A record declares `static constexpr std::string_view k_name` and `static constexpr auto k_fields
// = std::make_tuple(field(...), ...)` in declared order.
template <class T>
concept Record = requires {
  T::k_name;
  T::k_fields;
};

using ReadError = std::string;
template <class T>
using ReadResult = std::expected<T, ReadError>;

// Describes a JSON value the way the reader's messages name it: integer `5`, string "x", null.
std::string describe(const Value& value);
std::string invalid_type(const Value& value, std::string_view expected);

template <class T>
struct Codec;

template <class T>
void write(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

template <class T>
ReadResult<T> read(const Value& value) {
  return Codec<T>::read(value);
}

template <class T>
std::string to_json_text(const T& value) {
  Writer writer;
  write(writer, value);
  return writer.take();
}

template <class T>
std::string to_json_pretty(const T& value) {
  Writer writer(true);
  write(writer, value);
  return writer.take();
}

// The value form of a record: the same members, now sorted by name.
template <class T>
Value to_value(const T& value) {
  auto parsed = parse_text(to_json_text(value), ParseOptions{.max_depth = 100000});
  return parsed ? std::move(*parsed) : Value();
}

// Reads a record from one whole JSON text (white space around it allowed, nothing else); the
// failure is the parser's or the reader's message.
template <class T>
ReadResult<T> read_text(std::string_view text) {
  auto value = parse_text(text);
  if (!value)
    return std::unexpected(value.error().text());
  return read<T>(*value);
}

// The same, with the failure as a Validation error.
template <class T>
Result<T> from_json_text(std::string_view text) {
  auto record = read_text<T>(text);
  if (!record)
    return fail(AppError::validation(std::move(record).error()));
  return std::move(*record);
}

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else
    return "integer";
}

std::string expected_struct(std::string_view name, std::size_t count);

}  // namespace detail

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static ReadResult<std::string> read(const Value& v) {
    if (!v.is_string())
      return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static ReadResult<bool> read(const Value& v) {
    if (!v.is_boolean())
      return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <std::integral T>
requires(!std::is_same_v<T, bool>) struct Codec<T> {
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(static_cast<std::int64_t>(v));
    } else {
      w.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  }
  static ReadResult<T> read(const Value& v) {
    constexpr auto name = detail::integer_name<T>();
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                               std::string(name));
      }
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) >
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                               std::string(name));
      }
      return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(v, name));
  }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.number(v); }
  static ReadResult<double> read(const Value& v) {
    if (!v.is_number())
      return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct Codec<float> {
  static void write(Writer& w, float v) { w.number_f32(v); }
  static ReadResult<float> read(const Value& v) {
    if (!v.is_number())
      return std::unexpected(invalid_type(v, "f32"));
    return static_cast<float>(v.get<double>());
  }
};

template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static ReadResult<Value> read(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static ReadResult<std::optional<T>> read(const Value& v) {
    if (v.is_null())
      return std::optional<T>();
    auto inner = Codec<T>::read(v);
    if (!inner)
      return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v)
      Codec<T>::write(w, item);
    w.end_array();
  }
  static ReadResult<std::vector<T>> read(const Value& v) {
    if (!v.is_array())
      return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto element = Codec<T>::read(item);
      if (!element)
        return std::unexpected(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [name, item] : v) {
      w.key(name);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
  static ReadResult<std::map<std::string, T>> read(const Value& v) {
    if (!v.is_object())
      return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [name, item] : v.items()) {
      auto element = Codec<T>::read(item);
      if (!element)
        return std::unexpected(std::move(element).error());
      out.emplace(name, std::move(*element));
    }
    return out;
  }
};

// Enumerations are written as their text and read from the text itself or from an object whose
// only member is the text with the value null.
template <TextEnum E>
struct Codec<E> {
  static void write(Writer& w, E v) { w.string(to_text(v)); }
  static ReadResult<E> read(const Value& v) {
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1) {
      const auto member = v.begin();
      if (!member.value().is_null()) {
        return std::unexpected(invalid_type(member.value(), "unit variant"));
      }
      text = member.key();
    } else {
      return std::unexpected(invalid_type(v, "string or map"));
    }
    if (auto found = enum_from_text<E>(text))
      return *found;
    std::string message = "unknown variant `" + text + "`, expected one of ";
    const auto& texts = EnumTexts<E>::k_texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0)
        message += ", ";
      message += "`";
      message += texts[i];
      message += "`";
    }
    return std::unexpected(message);
  }
};

template <Record T>
struct Codec<T> {
  static void write(Writer& w, const T& record) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) { ((w.key(f.name), json::write(w, record.*(f.member))), ...); },
        T::k_fields);
    w.end_object();
  }

  static ReadResult<T> read(const Value& v) {
    constexpr std::size_t count = std::tuple_size_v<decltype(T::k_fields)>;
    if (v.is_object())
      return read_object(v);
    if (v.is_array())
      return read_array(v, count);
    return std::unexpected(invalid_type(v, "struct " + std::string(T::k_name)));
  }

 private:
  template <class F>
  static std::optional<ReadError> read_member(T& record, const F& f, const Value* member) {
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    if (member == nullptr) {
      if (f.presence == Presence::Defaulted || detail::is_optional<M>)
        return std::nullopt;
      return "missing field `" + std::string(f.name) + "`";
    }
    auto value = json::read<M>(*member);
    if (!value)
      return std::move(value).error();
    record.*(f.member) = std::move(*value);
    return std::nullopt;
  }

  static ReadResult<T> read_object(const Value& v) {
    T record{};
    std::optional<ReadError> error;
    std::apply(
        [&](const auto&... f) {
          ((error ? void() : void(error = read_member(record, f, find(v, f.name)))), ...);
        },
        T::k_fields);
    if (error)
      return std::unexpected(std::move(*error));
    return record;
  }

  static ReadResult<T> read_array(const Value& v, std::size_t count) {
    T record{};
    std::optional<ReadError> error;
    std::size_t index = 0;
    const std::size_t size = v.size();
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (error)
              return;
            if (index < size) {
              error = read_member(record, fd, &v[index]);
            } else if (fd.presence != Presence::Defaulted) {
              error = "invalid length " + std::to_string(size) + ", expected " +
                      detail::expected_struct(T::k_name, count);
            }
            ++index;
          };
          (one(f), ...);
        },
        T::k_fields);
    if (error)
      return std::unexpected(std::move(*error));
    if (size > count) {
      return std::unexpected("invalid length " + std::to_string(size) +
                             ", expected fewer elements in array");
    }
    return record;
  }

  static const Value* find(const Value& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }
};

}  // namespace zept::json
