/*
 * Gives the wire name, description and parameter schema of a tool definition, with defaults when
 * the definition is no object or lacks the member.
 */
#include "providers/tool_definition.hpp"

namespace zept::providers {

std::string tool_definition_wire_name(const json::Value& definition, const ToolNames& names,
                                      NameRules rules) {
  std::string name = tool_definition_name(definition);
  std::string wire = names.to_wire(name);
  // An unchanged name is either unknown to the map or already valid. Applying the rules mends the
  // first and leaves the second as it is.
  return wire == name ? wire_tool_name(name, rules) : wire;
}

json::Value tool_definition_description(const json::Value& definition) {
  if (definition.is_object()) {
    if (auto found = definition.find("description"); found != definition.end())
      return *found;
  }
  return "";
}

json::Value tool_definition_schema(const json::Value& definition) {
  if (definition.is_object()) {
    // "parameters" wins when both members are present.
    if (auto found = definition.find("parameters"); found != definition.end())
      return *found;
    if (auto found = definition.find("input_schema"); found != definition.end())
      return *found;
  }
  return json::Value{{"type", "object"}, {"properties", json::Value::object()}};
}

}  // namespace zept::providers
