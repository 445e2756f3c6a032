#pragma once

// Helpers for tests of the record readers: read a record from JSON text, and a table row that
// pairs a refused input with the reader's message.

#include <string_view>

#include "base/json.hpp"

namespace zept::testing_support {

template <class T>
json::ReadResult<T> read_text(std::string_view text) {
  auto value = json::parse_text(text);
  if (!value) return std::unexpected(std::move(value).error());
  return json::read<T>(*value);
}

struct RefusalCase {
  const char* text;
  const char* message;
};

}  // namespace zept::testing_support
