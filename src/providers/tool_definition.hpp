#pragma once

// How the converters read a tool definition: its name (text, else empty), its description (a
// copy of any value, "" when missing) and its schema ("parameters", else "input_schema", else an
// object schema without properties; a null stays null).

#include "base/json.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers {

// The definition's name in the service's form: its mapped wire name, or, for a name the map does
// not know, the name made valid all the same.
std::string tool_definition_wire_name(const json::Value& definition, const ToolNames& names,
                                      NameRules rules);
json::Value tool_definition_description(const json::Value& definition);
json::Value tool_definition_schema(const json::Value& definition);

}  // namespace zept::providers
