/*
 * Turns a capability into a table of grants and decides calls against it. resolve_capability
 * expands the permission references and files a grant per command under its call name, allowed and
 * denied apart; RuntimeAuthority reads such a table under its mutex. check builds on
 * lookup_grants, where a matching denial beats any allowance, and turns a missing grant into an
 * error if the call needs checking.
 */
#include "shell/capabilities/command_access.hpp"

#include <fmt/format.h>

namespace zept::shell {

// The pattern must cover the whole text; '*' stands for any run of characters, even an empty one,
// and other characters for themselves. "print-*" matches "print-" and "print-2" but not "print".
bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-tracking point: linear enough for labels and addresses.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star swallow one more character and tries again. For "*ab" on "aab", 'b'
      // fails against the second 'a', so matching restarts there and succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool LabelPattern::matches(std::string_view text) const {
  return glob_matches(m_pattern, text);
}

// The core default sets include neither creating nor closing windows, so those permissions are
// listed singly. With no web view patterns, a grant applies by window label alone.
const Capability& frontend_capability() {
  static const Capability capability{
      .windows = {"main", "print-*"},
      .webviews = {},
      .local = true,
      .remote_urls = {},
      .permissions = {"core:default", "core:event:allow-listen", "core:event:allow-emit",
                      "core:event:allow-emit-to", "core:webview:allow-create-webview-window",
                      "core:webview:allow-webview-close", "core:window:allow-close",
                      "dialog:default", "opener:default", "updater:default"},
  };
  return capability;
}

CommandAccessTable resolve_capability(const PermissionCatalogue& catalogue,
                                      const Capability& capability) {
  CommandAccessTable table;
  auto grant = [&] {
    CommandGrant g;
    g.origin.local = capability.local;
    for (const auto& w : capability.windows)
      g.window_patterns.emplace_back(w);
    for (const auto& w : capability.webviews)
      g.webview_patterns.emplace_back(w);
    return g;
  };
  for (const auto& reference : capability.permissions) {
    for (const auto& [module, permission] : expand_permission_reference(catalogue, reference)) {
      for (const auto& command : permission->allowed_commands) {
        table.allowed[module_command_key(module, command)].push_back(grant());
      }
      for (const auto& command : permission->denied_commands) {
        table.denied[module_command_key(module, command)].push_back(grant());
      }
      bool has_commands =
          !permission->allowed_commands.empty() || !permission->denied_commands.empty();
      if (!has_commands && (permission->scope_allow || permission->scope_deny)) {
        // Keyed by the catalogue's module name, with any "core:" kept, unlike the command keys;
        // global_scope must be asked with the same name. "allow-default-urls" puts its four
        // addresses under "opener" this way.
        auto& scope = table.global_scopes[module];
        if (permission->scope_allow) {
          scope.allow.insert(scope.allow.end(), permission->scope_allow->begin(),
                             permission->scope_allow->end());
        }
        if (permission->scope_deny) {
          scope.deny.insert(scope.deny.end(), permission->scope_deny->begin(),
                            permission->scope_deny->end());
        }
      }
    }
  }
  return table;
}

std::string acl_refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

// "plugin:window|close" gives "window" and "close". Without a bar the command is empty, and
// anything from a second bar on is dropped.
std::optional<ModuleCommandName> parse_module_command(std::string_view name) {
  constexpr std::string_view k_prefix = "plugin:";
  if (!name.starts_with(k_prefix))
    return std::nullopt;
  name.remove_prefix(k_prefix.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos)
    return ModuleCommandName{std::string(name), ""};
  auto rest = name.substr(bar + 1);
  return ModuleCommandName{std::string(name.substr(0, bar)),
                           std::string(rest.substr(0, rest.find('|')))};
}

namespace {

// The origin must fit first; then one matching label pattern of either kind is enough. A grant
// without patterns matches no window.
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const CallOrigin& origin) {
  if (grant.origin.local != origin.local)
    return false;
  if (!origin.local && !glob_matches(grant.origin.url_pattern, origin.url))
    return false;
  for (const auto& p : grant.webview_patterns) {
    if (p.matches(webview_label))
      return true;
  }
  for (const auto& p : grant.window_patterns) {
    if (p.matches(window_label))
      return true;
  }
  return false;
}

}  // namespace

// nullopt covers both a matching denial and the lack of a matching allowance, so a returned list
// holds at least one grant. The grants are copied and stay valid after the lock is released.
std::optional<std::vector<CommandGrant>> RuntimeAuthority::lookup_grants(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
  std::lock_guard lock(m_mutex);
  std::string key(command);
  if (auto denied = m_table.denied.find(key); denied != m_table.denied.end()) {
    for (const auto& g : denied->second) {
      if (grant_matches(g, window_label, webview_label, origin))
        return std::nullopt;
    }
  }
  auto allowed = m_table.allowed.find(key);
  if (allowed == m_table.allowed.end())
    return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& g : allowed->second) {
    if (grant_matches(g, window_label, webview_label, origin))
      kept.push_back(g);
  }
  if (kept.empty())
    return std::nullopt;
  return kept;
}

Result<std::vector<CommandGrant>> RuntimeAuthority::check(std::string_view command,
                                                          std::string_view window_label,
                                                          const CallOrigin& origin) const {
  // A window has one web view, and both carry the window's label.
  auto grants = lookup_grants(command, window_label, window_label, origin);
  bool is_module_command = command.starts_with("plugin:");
  bool needs_check;
  {
    std::lock_guard lock(m_mutex);
    // A local call without the "plugin:" prefix is checked only when app_has_permissions is set;
    // module commands and remote calls are checked in any case.
    needs_check = is_module_command || m_table.app_has_permissions || !origin.local;
  }
  // Success with an empty list means that no check applied.
  if (!needs_check)
    return std::vector<CommandGrant>{};
  if (!grants)
    return fail(AppError::permission_denied(acl_refusal_text(command)));
  return std::move(*grants);
}

// Returns a copy, taken under the lock; a module without a global scope gives empty lists.
ScopeLists RuntimeAuthority::global_scope(std::string_view module) const {
  std::lock_guard lock(m_mutex);
  auto it = m_table.global_scopes.find(std::string(module));
  return it == m_table.global_scopes.end() ? ScopeLists{} : it->second;
}

}  // namespace zept::shell
