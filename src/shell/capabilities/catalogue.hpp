#pragma once

// The permission catalogue of the shell's modules: for each of the thirteen modules, which
// permissions exist, which commands each allows or denies, which permissions form the module's
// default set, and which scope values a permission carries. Fixed data, built once at start-up.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zept::shell {

struct ModulePermission {
  std::string permission_id;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
};

struct ModulePermissionSet {
  std::string set_id;
  std::string description;
  std::vector<std::string> members;  // permission references, in stored order
};

struct ModuleManifest {
  std::optional<ModulePermissionSet> default_set;
  std::map<std::string, ModulePermission> permission_map;
  std::map<std::string, ModulePermissionSet> set_map;
  std::optional<json::Value> scope_schema;
};

// Module name ("core", "core:window", "dialog", ...) to its manifest, in byte order of the name.
using PermissionCatalogue = std::map<std::string, ModuleManifest>;

PermissionCatalogue build_permission_catalogue();

// "allow-" or "deny-" followed by the command with every underscore turned into a hyphen.
std::string permission_id_for(std::string_view prefix, std::string_view command);

// The name under which the front end calls a module's command: "plugin:" + the module name
// without a leading "core:" + "|" + the command.
std::string module_command_key(std::string_view module, std::string_view command);

// What a permission reference stands for, with every set expanded: the permissions in order,
// each with the module it belongs to. A reference is a module name and an entry joined by the
// last colon; the entry "default" names the module's default set. Unknown names expand to
// nothing.
struct ExpandedPermission {
  std::string module;
  const ModulePermission* permission;
};
std::vector<ExpandedPermission> expand_permission_reference(const PermissionCatalogue& catalogue,
                                                            std::string_view reference);

}  // namespace zept::shell
