#pragma once

// Tool names as each model service accepts them, and back. The registry's names ("mcp.files.read")
// do not all fit a service's pattern, so each request maps every offered name to a valid wire
// name, and the calls of the answer are given back the offered name their wire name stands for.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zept::providers {

enum class NameRules {
  // [A-Za-z0-9_-], at most 64 characters.
  OpenAi,
  // As OpenAI, and the first character a letter or "_".
  Gemini,
  // [A-Za-z0-9_-], at most 128 characters, "tool" for an empty name.
  Anthropic,
};

// The name of a tool definition: its "name" when that is text, else the empty text.
std::string tool_definition_name(const json::Value& definition);

// One name in a service's form: each character outside the pattern (a character outside ASCII
// counted once, whatever its length in bytes) becomes "_", then the service's other rules.
std::string wire_tool_name(std::string_view name, NameRules rules);

class ToolNames {
 public:
  ToolNames() = default;
  // The map of one request's offered tools. When two offered names would become one wire name,
  // the later gets "_2", "_3", ... within the length limit.
  ToolNames(const std::vector<json::Value>& tools, NameRules rules);

  // The wire name of an offered name; a name outside the map passes unchanged.
  std::string to_wire(std::string_view offered) const;
  // The offered name a wire name stands for; a name outside the map passes unchanged.
  std::string to_offered(std::string_view wire) const;

  bool operator==(const ToolNames&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> m_wire_of;
  std::map<std::string, std::string, std::less<>> m_offered_of;
};

}  // namespace zept::providers
