#pragma once

// Builders for the argument schemas the built-in tools show the model. Schemas are loose JSON
// values, so their members come out sorted by name whatever the order they are built in.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace zept::tools::schema {

// {"type": type} with a "description" when one is given.
inline json::Value property(std::string_view type, std::string_view description = {}) {
  json::Value out = json::Value::object();
  out["type"] = type;
  if (!description.empty())
    out["description"] = description;
  return out;
}

// The same property with further keywords ("default", "minimum", "items", ...).
inline json::Value property_with(std::string_view type, std::string_view description,
                                 json::Value keywords) {
  json::Value out = property(type, description);
  for (auto& [key, value] : keywords.items())
    out[key] = value;
  return out;
}

// {"type": "object", "properties": {...}} with a "required" list when one is given, in its order.
inline json::Value object(
    std::initializer_list<std::pair<std::string_view, json::Value>> properties,
    std::initializer_list<std::string_view> required = {}) {
  json::Value out = json::Value::object();
  out["type"] = "object";
  out["properties"] = json::Value::object();
  for (const auto& [name, value] : properties)
    out["properties"][std::string(name)] = value;
  if (required.size() > 0) {
    out["required"] = json::Value::array();
    for (auto name : required)
      out["required"].push_back(name);
  }
  return out;
}

// A size or time argument: counts only as a non-negative JSON integer (3.0, "3" and -1 do not).
inline std::optional<std::uint64_t> non_negative_integer(const json::Value& arguments,
                                                         std::string_view key) {
  if (!arguments.is_object())
    return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end())
    return std::nullopt;
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace zept::tools::schema
