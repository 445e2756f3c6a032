#pragma once

// Table-driven checks of record readers: each case is a JSON text and either the empty text
// (accepted) or the exact message of the refusal, from the parser or from the record reader.

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "base/json.hpp"

namespace zept::testing_support {

struct ReadCase {
  const char* input;
  const char* error;  // empty: accepted
};

inline std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
  return out << c.input;
}

template <class T>
void expect_read_case(const ReadCase& c) {
  auto record = json::read_text<T>(c.input);
  if (std::string_view(c.error).empty()) {
    EXPECT_TRUE(record) << c.input << ": " << record.error();
  } else {
    ASSERT_FALSE(record) << c.input;
    EXPECT_EQ(record.error(), c.error) << c.input;
  }
}

}  // namespace zept::testing_support
