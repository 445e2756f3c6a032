/*
 * These tests pin down the permission model that decides which window may run which command. A
 * catalogue of modules is built first, a capability is then resolved against it into a table of
 * grants, and the authority checks single calls against that table. The later tests cover the two
 * small parsers the checks need, for label patterns and for module command names. Most
 * expectations are exact counts, so adding or removing a permission means changing the figures in
 * several tests together.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "shell/capabilities/catalogue.hpp"
#include "shell/capabilities/command_access.hpp"

namespace zept::shell {
namespace {

TEST(PermissionCatalogue, HoldsTheThirteenModulesWithTheirPermissions) {
  auto catalogue = build_permission_catalogue();
  struct Counts {
    std::string_view module;
    std::size_t permissions;
    std::size_t default_members;
  };
  // The columns add up to the 351 and 111 checked below. "core" has no permissions of its own; its
  // nine members stand for the nine "core:" modules that follow.
  const Counts expected[] = {
      {"core", 0, 9},           {"core:app", 30, 8},   {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22}, {"core:path", 16, 8},
      {"core:resources", 2, 1}, {"core:tray", 24, 12}, {"core:webview", 36, 4},
      {"core:window", 156, 28}, {"dialog", 10, 3},     {"opener", 7, 3},
      {"updater", 8, 4},
  };
  // Has to be an ASSERT: the loop advances an iterator through the catalogue in step with this
  // list, and a shorter catalogue would let it run past the end.
  ASSERT_EQ(catalogue.size(), std::size(expected));
  std::size_t total = 0, members = 0;
  auto it = catalogue.begin();
  for (const auto& e : expected) {
    EXPECT_EQ(it->first, e.module);
    EXPECT_EQ(it->second.permission_map.size(), e.permissions) << e.module;
    ASSERT_TRUE(it->second.default_set.has_value());
    EXPECT_EQ(it->second.default_set->set_id, "default");
    EXPECT_EQ(it->second.default_set->description, "");
    EXPECT_EQ(it->second.default_set->members.size(), e.default_members) << e.module;
    EXPECT_TRUE(it->second.set_map.empty());
    EXPECT_FALSE(it->second.scope_schema.has_value());
    total += it->second.permission_map.size();
    members += it->second.default_set->members.size();
    ++it;
  }
  EXPECT_EQ(total, 351u);
  EXPECT_EQ(members, 111u);

  // Allow- before deny-, each group in byte order.
  bool seen_deny = false;
  // Once the first deny- id has been met, each later id must be one too, which proves the grouping
  // without listing the ids. The map's key and the id inside the permission must also agree.
  for (const auto& [id, permission] : catalogue.at("core:window").permission_map) {
    EXPECT_EQ(id, permission.permission_id);
    if (id.starts_with("deny-"))
      seen_deny = true;
    if (seen_deny) {
      EXPECT_TRUE(id.starts_with("deny-")) << id;
    }
  }
  // Members of this set lie in other modules, so they are written in full with module and id,
  // which takes two colons. Other sets use bare ids of their own module, such as
  // "allow-is-absolute".
  for (const auto& member : catalogue.at("core").default_set->members) {
    EXPECT_EQ(std::count(member.begin(), member.end(), ':'), 2) << member;
  }
  // Members keep an order of their own and are not sorted: "allow-is-absolute" would otherwise
  // come before "allow-resolve-directory".
  const auto& path_set = catalogue.at("core:path").default_set->members;
  EXPECT_EQ(path_set.front(), "allow-resolve-directory");
  EXPECT_EQ(path_set.back(), "allow-is-absolute");
  const auto& window = catalogue.at("core:window").permission_map;
  // Ids are written with hyphens and commands with underscores. The allow- and deny- forms name
  // the same command, each in its own list.
  EXPECT_EQ(window.at("allow-set-visible-on-all-workspaces").allowed_commands,
            std::vector<std::string>{"set_visible_on_all_workspaces"});
  EXPECT_EQ(window.at("deny-set-visible-on-all-workspaces").denied_commands,
            std::vector<std::string>{"set_visible_on_all_workspaces"});
  const auto& window_default = catalogue.at("core:window").default_set->members;
  // Closing a window is not part of the default set, so a capability has to grant it separately,
  // as the front end's does.
  EXPECT_EQ(std::count(window_default.begin(), window_default.end(), "allow-close"), 0);
}

TEST(PermissionCatalogue, ExpandsReferencesAndTheExceptions) {
  auto catalogue = build_permission_catalogue();
  // An exception to the naming rule: the permission called "ask" allows the command "message", so
  // a command cannot be derived from the id alone.
  auto ask = expand_permission_reference(catalogue, "dialog:allow-ask");
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].permission->allowed_commands, std::vector<std::string>{"message"});

  // This permission allows no command at all; it only adds URL patterns to the scope that the
  // opener module works with.
  auto urls = expand_permission_reference(catalogue, "opener:allow-default-urls");
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].permission->allowed_commands.empty());
  ASSERT_TRUE(urls[0].permission->scope_allow.has_value());
  ASSERT_EQ(urls[0].permission->scope_allow->size(), 4u);
  EXPECT_EQ((*urls[0].permission->scope_allow)[0], json::Value({{"url", "mailto:*"}}));
  EXPECT_FALSE(urls[0].permission->scope_deny.has_value());

  // The umbrella set expands to the nine default sets of the core modules.
  EXPECT_EQ(expand_permission_reference(catalogue, "core:default").size(), 92u);
  // An unknown module or id expands to nothing and is not an error, so a misspelt reference grants
  // nothing.
  EXPECT_TRUE(expand_permission_reference(catalogue, "nothing:default").empty());
  EXPECT_TRUE(expand_permission_reference(catalogue, "core:window:allow-nothing").empty());
}

TEST(CommandAccessTable, ResolvesTheFrontEndCapability) {
  auto catalogue = build_permission_catalogue();
  auto table = resolve_capability(catalogue, frontend_capability());
  EXPECT_FALSE(table.app_has_permissions);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  // Counts commands, while the 107 below counts grants: three event commands are granted twice,
  // and 104 + 3 = 107.
  EXPECT_EQ(table.allowed.size(), 104u);
  std::size_t grants = 0;
  std::map<std::string, std::size_t> per_module;
  for (const auto& [key, list] : table.allowed) {
    grants += list.size();
    // Cuts the module out of the key. In "plugin:event|emit" the prefix takes 7 characters and the
    // bar stands at 12, so 12 - 7 = 5 characters give "event".
    per_module[key.substr(7, key.find('|') - 7)]++;
    for (const auto& g : list) {
      EXPECT_TRUE(g.origin.local);
      ASSERT_EQ(g.window_patterns.size(), 2u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_EQ(g.window_patterns[1].text(), "print-*");
      EXPECT_TRUE(g.webview_patterns.empty());
    }
  }
  EXPECT_EQ(grants, 107u);
  // These add up to 104. "window" has one more than its default set and "webview" two more, which
  // the capability grants on top of the defaults.
  const std::map<std::string, std::size_t> expected{
      {"app", 8},  {"dialog", 3},    {"event", 4}, {"image", 5},   {"menu", 22},   {"opener", 2},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 6}, {"window", 29}};
  EXPECT_EQ(per_module, expected);
  for (auto twice : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen"}) {
    EXPECT_EQ(table.allowed.at(twice).size(), 2u) << twice;
  }
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const auto& opener = table.global_scopes.at("opener");
  ASSERT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow[3], json::Value({{"url", "https://*"}}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(RuntimeAuthority, ChecksEveryCallAgainstTheTable) {
  auto catalogue = build_permission_catalogue();
  auto table = resolve_capability(catalogue, frontend_capability());
  // The table is resolved first because the catalogue is moved away here, and neither local may be
  // used afterwards.
  RuntimeAuthority authority(std::move(catalogue), std::move(table));
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local;
    bool allowed;
  };
  // Names without the "plugin:" prefix pass from any local window, even when no such command
  // exists, since finding the command is not this check's task. A remote origin is refused for
  // both kinds. "plugin:dialog" names a module but no command, and "print-" passes because the
  // star also matches nothing.
  const Case cases[] = {
      {"plugin:window|close", "main", true, true},
      {"plugin:window|close", "settings", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:event|emit_to", "print-1718000000000", true, true},
      {"plugin:event|listen", "print-", true, true},
      {"plugin:window|close", "print-1718000000000", true, true},
      {"plugin:window|close", "Print-1718000000000", true, false},
      {"plugin:window|close", "xprint-1", true, false},
      {"plugin:window|close", "main", false, false},
      {"plugin:dialog", "main", true, false},
      {"plugin:nosuch|thing", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"list_projects", "main", true, true},
      {"list_projects", "any-window", true, true},
      {"no_such_command", "main", true, true},
      {"list_projects", "main", false, false},
  };
  for (const auto& c : cases) {
    auto origin = c.local ? CallOrigin::ours() : CallOrigin::remote("https://example.com/");
    auto decision = authority.check(c.command, c.window, origin);
    EXPECT_EQ(decision.has_value(), c.allowed) << c.command << " from " << c.window;
    // error() may be read only when there is no value, so a call that was wrongly allowed is
    // reported above and skipped here.
    if (!c.allowed && !decision) {
      EXPECT_EQ(decision.error(), AppError::permission_denied("Command " + std::string(c.command) +
                                                              " not allowed by ACL"));
    }
  }
  auto listen = authority.check("plugin:event|listen", "main", CallOrigin::ours());
  ASSERT_TRUE(listen.has_value());
  // A permitted call returns the grants that matched it, not just a yes; "listen" has two of them.
  EXPECT_EQ(listen->size(), 2u);
}

TEST(LabelPatterns, MatchWholeLabelsWithStarsOnly) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  // The pattern must cover the whole text, and case counts. In "axxbyyc" the stars of "a*b*c" take
  // "xx" and "yy"; without the final "c" there is no match. A star also runs across slashes, and
  // "?" stands only for itself.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"print-*", "print-", true},
      {"print-*", "print-12", true},
      {"print-*", "aprint-1", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"http://*", "http://x/y", true},
      {"file:*", "https://x", false},
      {"a?c", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(ModuleCommandNames, SplitIntoModuleAndCommand) {
  auto name = parse_module_command("plugin:event|emit_to");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->module, "event");
  EXPECT_EQ(name->command, "emit_to");
  // Only the first two parts count, and anything after a second bar is dropped. A missing bar
  // gives an empty command, while a missing "plugin:" prefix gives no value at all.
  auto extra = parse_module_command("plugin:a|b|c");
  EXPECT_EQ(extra->command, "b");
  auto bare = parse_module_command("plugin:dialog");
  EXPECT_EQ(bare->module, "dialog");
  EXPECT_EQ(bare->command, "");
  EXPECT_FALSE(parse_module_command("list_projects").has_value());
}

}  // namespace
}  // namespace zept::shell
