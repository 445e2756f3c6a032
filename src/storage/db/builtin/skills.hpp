#pragma once

// The skills every database starts with. Seeding writes one only where its id has no row, so a
// skill the user edited keeps its content and a deleted one comes back at the next start.

#include <span>
#include <string_view>

namespace zept::storage::db::builtin {

inline constexpr std::string_view k_builtin_version = "1.0.0";

struct BuiltinSkill {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view instructions;
};

// The five skills in the order they are written.
std::span<const BuiltinSkill> builtin_skills();

}  // namespace zept::storage::db::builtin
