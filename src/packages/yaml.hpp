#pragma once

// The one project header in front of the YAML library. A document is read into a small tree of
// our own, after its size has been bounded: an alias is a copy of the value it names, so a few
// lines of aliases could otherwise stand for billions of nodes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zept::packages::yaml {

struct Node {
  enum class Kind {
    // A value with nothing written (a key followed by nothing).
    Empty,
    // One of the plain null words: "~", "null", "Null", "NULL".
    Null,
    // Any other scalar, quoted or not, kept as written; tags are not interpreted.
    Scalar,
    Mapping,
    Sequence,
  };
  Kind kind = Kind::Empty;
  // The text of a scalar or of a null word.
  std::string text{};
  // A sequence's items; a mapping's keys and values alternating, in file order, repeated keys
  // included.
  std::vector<Node> children{};
};

struct Limits {
  std::size_t max_depth = 64;
  std::size_t max_nodes = 100'000;
};

// Reads one YAML document. An empty text, or one of comments only, is an empty mapping. Syntax
// errors, more than one document and a document beyond the limits are Validation errors; passing
// a limit gives "manifest too complex".
Result<Node> parse_document(std::string_view text, Limits limits = {});

// How a value is named in a type error: `string "x"`, "unit value", "map", "sequence".
std::string describe(const Node& node);

}  // namespace zept::packages::yaml
