#pragma once

// Which shell-module commands each window may call: the one capability the application grants
// its windows, resolved against the permission catalogue into a table of grants, and the
// runtime authority that checks every call against it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "shell/capabilities/catalogue.hpp"

namespace zept::shell {

// A label pattern: "*" matches any run of characters (also none); every other character
// matches itself, case-sensitively; the whole label must match.
class LabelPattern {
 public:
  explicit LabelPattern(std::string pattern) : m_pattern(std::move(pattern)) {}
  bool matches(std::string_view text) const;
  const std::string& text() const { return m_pattern; }

 private:
  std::string m_pattern;
};
bool glob_matches(std::string_view pattern, std::string_view text);

// Where a call comes from: one of our own pages, or any other address.
struct CallOrigin {
  bool local = true;
  std::string url;  // the page's address, for remote calls
  static CallOrigin ours() { return {}; }
  static CallOrigin remote(std::string url) { return {false, std::move(url)}; }
};

struct GrantOrigin {
  bool local = true;
  std::string url_pattern;  // for remote grants
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
};

struct ScopeLists {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

struct CommandAccessTable {
  bool app_has_permissions = false;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
};

struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// The capability of the front-end windows: "main" and the print windows "print-*".
const Capability& frontend_capability();

CommandAccessTable resolve_capability(const PermissionCatalogue& catalogue,
                                      const Capability& capability);

// "Command <name> not allowed by ACL".
std::string acl_refusal_text(std::string_view command);
// "Command <name> not found".
std::string command_not_found_text(std::string_view command);

// A module command named "plugin:<module>|<command>[|...]".
struct ModuleCommandName {
  std::string module;
  std::string command;  // empty when the name has no "|"
};
std::optional<ModuleCommandName> parse_module_command(std::string_view name);

class RuntimeAuthority {
 public:
  RuntimeAuthority(PermissionCatalogue catalogue, CommandAccessTable table)
      : m_catalogue(std::move(catalogue)), m_table(std::move(table)) {}

  // The grants of the command that match the call; nothing when none does or the command is
  // denied.
  std::optional<std::vector<CommandGrant>> lookup_grants(std::string_view command,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin) const;

  // Decides one call: the matched grants (empty for an own command that needs no check), or the
  // refusal, PermissionDenied with `acl_refusal_text`.
  Result<std::vector<CommandGrant>> check(std::string_view command, std::string_view window_label,
                                          const CallOrigin& origin) const;

  // A module's global scope ("opener": the addresses it may open); empty lists when it has none.
  ScopeLists global_scope(std::string_view module) const;

  const PermissionCatalogue& catalogue() const { return m_catalogue; }
  const CommandAccessTable& table() const { return m_table; }

 private:
  PermissionCatalogue m_catalogue;
  CommandAccessTable m_table;
  mutable std::mutex m_mutex;
};

}  // namespace zept::shell
