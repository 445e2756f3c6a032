/*
 * Fits tool names to a service's character and length rules and keeps the two-way map of one
 * request. The constructor fills both maps together and gives each distinct offered name its own
 * wire name, so `to_offered` can undo `to_wire` when the answer's calls come back.
 */
#include "providers/tool_names.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace zept::providers {

namespace {

std::size_t length_limit(NameRules rules) {
  return rules == NameRules::Anthropic ? 128 : 64;
}

bool is_name_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string tool_definition_name(const json::Value& definition) {
  if (!definition.is_object())
    return {};
  auto found = definition.find("name");
  if (found == definition.end() || !found->is_string())
    return {};
  return found->get<std::string>();
}

// "mcp.files.read" becomes "mcp_files_read"; under the Gemini rules "2d.plot" becomes "_2d_plot".
// An empty name stays empty except under the Anthropic rules.
std::string wire_tool_name(std::string_view name, NameRules rules) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t c = text::decode_utf8(name, pos);
    out.push_back(is_name_char(c) ? static_cast<char>(c) : '_');
  }
  if (rules == NameRules::Anthropic && out.empty())
    return "tool";
  if (rules == NameRules::Gemini && !out.empty()) {
    char first = out.front();
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    // The prefix goes in before the cut, so 64 digits grow to 65 characters and end within the
    // limit of 64.
    if (!letter && first != '_')
      out.insert(out.begin(), '_');
  }
  // Only ASCII is left, so a cut by bytes is a cut by characters.
  if (out.size() > length_limit(rules))
    out.resize(length_limit(rules));
  return out;
}

ToolNames::ToolNames(const std::vector<json::Value>& tools, NameRules rules) {
  for (const auto& tool : tools) {
    std::string offered = tool_definition_name(tool);
    // A repeated offered name keeps its first wire name.
    if (m_wire_of.contains(offered))
      continue;
    std::string base = wire_tool_name(offered, rules);
    std::string wire = base;
    // After "a.b" has taken "a_b", "a/b" gets "a_b_2" and "a:b" gets "a_b_3". Each try starts from
    // `base`, so suffixes do not pile up.
    for (int n = 2; m_offered_of.contains(wire); ++n) {
      std::string suffix = fmt::format("_{}", n);
      // A base of 64 characters is cut to 62 to make room for "_2".
      std::size_t room = length_limit(rules) - suffix.size();
      wire = base.substr(0, std::min(base.size(), room)) + suffix;
    }
    // This map copies both strings first, because the next line moves them away.
    m_offered_of.emplace(wire, offered);
    m_wire_of.emplace(std::move(offered), std::move(wire));
  }
}

std::string ToolNames::to_wire(std::string_view offered) const {
  auto found = m_wire_of.find(offered);
  return found == m_wire_of.end() ? std::string(offered) : found->second;
}

std::string ToolNames::to_offered(std::string_view wire) const {
  auto found = m_offered_of.find(wire);
  return found == m_offered_of.end() ? std::string(wire) : found->second;
}

}  // namespace zept::providers
