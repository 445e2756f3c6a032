#pragma once

// JSON text written already, as a long listing writes its answer straight from its rows: it is
// put in as it stands, and a command's answer of it is sent without a copy.

#include <string>

#include "base/json.hpp"

namespace zept::json {

struct Written {
  std::string text;
};

template <>
struct Codec<Written> {
  static void write(Writer& w, const Written& v) { w.raw_value(v.text); }
};

}  // namespace zept::json
