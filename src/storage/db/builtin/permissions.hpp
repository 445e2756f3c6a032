#pragma once

// The tool permissions every database starts with. Seeding writes one only where the tool has no
// row: a decision the user stored, stricter or looser, is never replaced.

#include <array>
#include <string_view>

#include "models/enums.hpp"

namespace zept::storage::db::builtin {

struct DefaultPermission {
  std::string_view tool_name;
  models::PermissionLevel level;
  std::string_view decision;  // "allow", "confirm" or "deny"
};

// In the order they are written. Tools without a row here (the utility tools, `ask_user`, every
// MCP tool) get no stored permission at all.
inline constexpr std::array<DefaultPermission, 10> k_default_permissions{{
    {"filesystem_read", models::PermissionLevel::Read, "allow"},
    {"filesystem_glob", models::PermissionLevel::Read, "allow"},
    {"pdf_read", models::PermissionLevel::Read, "allow"},
    {"pdf_generate", models::PermissionLevel::Write, "confirm"},
    {"filesystem_write", models::PermissionLevel::Write, "confirm"},
    {"shell_execute", models::PermissionLevel::Execute, "deny"},
    {"web_search", models::PermissionLevel::Execute, "confirm"},
    {"web_fetch", models::PermissionLevel::Read, "confirm"},
    {"knowledge_store", models::PermissionLevel::Write, "allow"},
    {"knowledge_search", models::PermissionLevel::Read, "allow"},
}};

}  // namespace zept::storage::db::builtin
