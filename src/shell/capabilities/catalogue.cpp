/*
 * Builds the permission catalogue from a fixed table and turns permission references back into the
 * permissions they stand for. build_permission_catalogue comes first: it makes an allow and a deny
 * permission per command in the table, then adds the entries that do not fit that pattern.
 * expand_permission_reference follows sets in the finished catalogue down to single permissions
 * and returns pointers into it, so the catalogue must outlive the result. permission_id_for spells
 * the ids for both the map keys and the default sets; the two must agree, because a member that
 * names no entry expands to nothing without an error.
 */
#include "shell/capabilities/catalogue.hpp"

#include <initializer_list>

namespace zept::shell {
namespace {

using Names = std::initializer_list<std::string_view>;

// One row of the table below. Its views and lists own nothing; they refer to static data, and
// build_permission_catalogue copies the text into strings.
struct ModuleDefinition {
  std::string_view name;
  Names commands;     // each gets an allow- and a deny- permission
  Names default_set;  // command names stand for their allow- permission, other entries as given
};

// The modules with their commands (alphabetical) and their default sets (stored order, which is
// not sorted). The umbrella module "core" and the exceptions of "dialog" and "opener" are added
// by hand below.
const ModuleDefinition k_modules[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
      "set_app_theme", "set_dock_visibility", "shell_version", "supports_multiple_windows",
      "version"},
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
      "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {"get_all_windows",    "scale_factor",
      "inner_position",     "outer_position",
      "inner_size",         "outer_size",
      "is_fullscreen",      "is_minimized",
      "is_maximized",       "is_focused",
      "is_decorated",       "is_resizable",
      "is_maximizable",     "is_minimizable",
      "is_closable",        "is_visible",
      "is_enabled",         "title",
      "current_monitor",    "primary_monitor",
      "monitor_from_point", "available_monitors",
      "cursor_position",    "theme",
      "is_always_on_top",   "activity_name",
      "scene_identifier",   "internal_toggle_maximize"}},
    {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
    {"opener",
     {"open_path", "open_url", "reveal_item_in_dir"},
     {"open_url", "reveal_item_in_dir", "allow-default-urls"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"check", "download", "install", "download_and_install"}},
};

// Files a permission under its own id. emplace keeps an entry that is already there, so a second
// permission with the same id would be dropped silently.
void add_permission(ModuleManifest& manifest, ModulePermission permission) {
  auto id = permission.permission_id;
  manifest.permission_map.emplace(std::move(id), std::move(permission));
}

// Keeps the order of the table, which becomes the order of expansion: {"open_url",
// "allow-default-urls"} gives "allow-open-url" and "allow-default-urls". The members carry no
// module name; expand_permission_reference puts it in front.
ModulePermissionSet default_set_of(Names members) {
  ModulePermissionSet set{"default", "", {}};
  for (auto member : members) {
    // Entries that are already permission identifiers stay; command names stand for allow-.
    set.members.push_back(member.starts_with("allow-") ? std::string(member)
                                                       : permission_id_for("allow-", member));
  }
  return set;
}

}  // namespace

// The prefix is copied with its own hyphen: "allow-" and "app_hide" give "allow-app-hide". The id
// cannot be turned back with certainty, since "a_b" and "a-b" give the same one, so command names
// are read from the permission's lists.
std::string permission_id_for(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command)
    id += c == '_' ? '-' : c;
  return id;
}

// "core:window" and "close" give "plugin:window|close"; "dialog" and "open" give
// "plugin:dialog|open". Underscores in the command stay, unlike in permission ids.
// resolve_capability files its grants under these keys, so a lookup must use the same spelling.
std::string module_command_key(std::string_view module, std::string_view command) {
  if (module.starts_with("core:"))
    module.remove_prefix(5);
  std::string key = "plugin:";
  key += module;
  key += '|';
  key += command;
  return key;
}

// The table rows go in before the exceptions, because at() throws when the module is not there
// yet.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;

  // The umbrella module has a default set but no permissions of its own, so "core:default" expands
  // to the defaults of nine modules, while "core:allow-close" expands to nothing.
  ModuleManifest core;
  core.default_set =
      ModulePermissionSet{"default",
                          "",
                          {"core:path:default", "core:event:default", "core:window:default",
                           "core:webview:default", "core:app:default", "core:image:default",
                           "core:resources:default", "core:menu:default", "core:tray:default"}};
  catalogue.emplace("core", std::move(core));

  for (const auto& module : k_modules) {
    ModuleManifest manifest;
    for (auto command : module.commands) {
      // The last two braces leave both scope options unset, which differs from a scope with an
      // empty list: resolve_capability tests whether the option is set.
      add_permission(manifest,
                     {permission_id_for("allow-", command), {std::string(command)}, {}, {}, {}});
      // Deny permissions are in no default set, so they take effect only when a capability names
      // them.
      add_permission(manifest,
                     {permission_id_for("deny-", command), {}, {std::string(command)}, {}, {}});
    }
    manifest.default_set = default_set_of(module.default_set);
    catalogue.emplace(std::string(module.name), std::move(manifest));
  }

  // The dialog plug-in's ask and confirm dialogs are message dialogs.
  auto& dialog = catalogue.at("dialog");
  // Both ids act on the command "message": "allow-ask" grants the same call as "allow-message",
  // and "deny-ask" refuses plain messages too, wherever its grant matches.
  for (auto id : {"ask", "confirm"}) {
    add_permission(dialog, {permission_id_for("allow-", id), {"message"}, {}, {}, {}});
    add_permission(dialog, {permission_id_for("deny-", id), {}, {"message"}, {}, {}});
  }
  // The opener's default addresses: a scope only, no command.
  std::vector<json::Value> urls;
  for (auto url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.push_back(json::Value::object({{"url", url}}));
  }
  // With both command lists empty, resolve_capability adds these addresses to the module's global
  // scope. The id must equal the entry in the opener's default set, or "opener:default" would lose
  // them without an error.
  add_permission(catalogue.at("opener"),
                 {"allow-default-urls", {}, {}, std::move(urls), std::nullopt});
  return catalogue;
}

// Works by recursion: "core:default" leads to "core:path:default", which leads first to
// "core:path:allow-resolve-directory". It ends because no set in the built catalogue leads back to
// itself; a new set must keep to that. A permission reached by two routes is listed twice.
std::vector<ExpandedPermission> expand_permission_reference(const PermissionCatalogue& catalogue,
                                                            std::string_view reference) {
  std::vector<ExpandedPermission> out;
  // Module names may hold a colon themselves: "core:window:allow-close" splits into "core:window"
  // and "allow-close".
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos)
    return out;
  auto module_it = catalogue.find(std::string(reference.substr(0, colon)));
  if (module_it == catalogue.end())
    return out;
  const auto& [module, manifest] = *module_it;
  auto entry = reference.substr(colon + 1);

  auto expand_set = [&](const ModulePermissionSet& set) {
    for (const auto& member : set.members) {
      // Members of the umbrella module are qualified references; the others name permissions of
      // their own module.
      auto qualified = member.find(':') != std::string::npos ? member : module + ":" + member;
      auto expanded = expand_permission_reference(catalogue, qualified);
      out.insert(out.end(), expanded.begin(), expanded.end());
    }
  };
  // Tested first, so a permission or named set with the id "default" could not be reached here. A
  // module without a default set gives nothing.
  if (entry == "default") {
    if (manifest.default_set)
      expand_set(*manifest.default_set);
  } else if (auto p = manifest.permission_map.find(std::string(entry));
             p != manifest.permission_map.end()) {
    out.push_back({module, &p->second});
  } else if (auto s = manifest.set_map.find(std::string(entry)); s != manifest.set_map.end()) {
    // Reached only when no permission has this id: on a clash the permission wins.
    expand_set(s->second);
  }
  return out;
}

}  // namespace zept::shell
