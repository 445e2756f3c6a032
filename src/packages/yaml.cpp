#include "packages/yaml.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <optional>

namespace zept::packages::yaml {

namespace {

const AppError k_too_complex = AppError::validation("manifest too complex");

// Walks the document as it would be expanded, counting every node an alias stands for, and stops
// as soon as a limit is passed, so that the walk itself stays bounded.
bool within_limits(const YAML::Node& node, std::size_t depth, const Limits& limits,
                   std::size_t& count) {
  if (++count > limits.max_nodes || depth > limits.max_depth)
    return false;
  if (node.IsMap()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (!within_limits(it->first, depth + 1, limits, count))
        return false;
      if (!within_limits(it->second, depth + 1, limits, count))
        return false;
    }
  } else if (node.IsSequence()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (!within_limits(*it, depth + 1, limits, count))
        return false;
    }
  }
  return true;
}

bool is_key_end(char c) {
  return c == ' ' || c == '\t';
}

// The library reads the empty value and the plain null words alike; the source text at the node's
// position tells them apart. An empty value's position is that of whatever follows it, which may
// be a next key spelled like a null word ("null: 1"), so a word followed by a colon is a key.
std::optional<std::string> null_word_at(std::string_view source, const YAML::Mark& mark) {
  if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source.size())
    return std::nullopt;
  const std::string_view rest = source.substr(static_cast<std::size_t>(mark.pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word))
      continue;
    std::size_t after = word.size();
    if (after < rest.size()) {
      const char next = rest[after];
      if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '#' &&
          next != ',' && next != ']' && next != '}') {
        continue;
      }
    }
    while (after < rest.size() && is_key_end(rest[after]))
      ++after;
    if (after < rest.size() && rest[after] == ':')
      continue;
    return std::string(word);
  }
  return std::nullopt;
}

Node convert(const YAML::Node& node, std::string_view source) {
  Node out;
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      out.kind = Node::Kind::Scalar;
      out.text = node.Scalar();
      break;
    case YAML::NodeType::Map:
      out.kind = Node::Kind::Mapping;
      for (auto it = node.begin(); it != node.end(); ++it) {
        out.children.push_back(convert(it->first, source));
        out.children.push_back(convert(it->second, source));
      }
      break;
    case YAML::NodeType::Sequence:
      out.kind = Node::Kind::Sequence;
      for (auto it = node.begin(); it != node.end(); ++it) {
        out.children.push_back(convert(*it, source));
      }
      break;
    default:
      if (auto word = null_word_at(source, node.Mark())) {
        out.kind = Node::Kind::Null;
        out.text = std::move(*word);
      }
      break;
  }
  return out;
}

}  // namespace

Result<Node> parse_document(std::string_view text, Limits limits) {
  // The library leaves a byte-order mark out of its positions; without it the positions are
  // offsets into the text.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    return fail(AppError::from_yaml_error(error.what()));
  }
  if (documents.size() > 1) {
    return fail(AppError::from_yaml_error(
        "deserializing from YAML containing more than one document is not supported"));
  }
  if (documents.empty() || documents.front().IsNull()) {
    // Nothing but comments, or a document with no value at all.
    if (documents.empty() || !null_word_at(text, documents.front().Mark())) {
      return Node{.kind = Node::Kind::Mapping};
    }
  }
  std::size_t count = 0;
  try {
    if (!within_limits(documents.front(), 1, limits, count))
      return fail(k_too_complex);
    return convert(documents.front(), text);
  } catch (const YAML::Exception& error) {
    return fail(AppError::from_yaml_error(error.what()));
  }
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Scalar:
      return fmt::format("string \"{}\"", node.text);
    case Node::Kind::Mapping:
      return "map";
    case Node::Kind::Sequence:
      return "sequence";
    case Node::Kind::Empty:
    case Node::Kind::Null:
      break;
  }
  return "unit value";
}

}  // namespace zept::packages::yaml
