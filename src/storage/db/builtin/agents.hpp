#pragma once

// The agents every database starts with: a general assistant and four specialists. Seeding
// rewrites them at every start (their creation time stays), so the built-in agents always carry
// these definitions.

#include <span>
#include <string_view>

namespace zept::storage::db::builtin {

struct BuiltinAgent {
  std::string_view id;
  std::string_view name;
  std::string_view role;
  std::string_view icon;  // a Material Design Icons name, "mdi:" in front
  std::string_view description;
  std::string_view system_instructions;
  std::span<const std::string_view> skills;             // skill ids
  std::span<const std::string_view> tools;              // tool names
  std::span<const std::string_view> permissions;        // tool names
  std::span<const std::string_view> model_preferences;  // model profile ids, most preferred first
};

// "assistant-agent" first, then the four specialists, in the order they are written.
std::span<const BuiltinAgent> builtin_agents();

}  // namespace zept::storage::db::builtin
