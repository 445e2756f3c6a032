#pragma once

// The opener: hands addresses and files to the desktop's default programs. An address opens
// only when the opener's scope allows it (http, https, mailto and tel), so a page can never
// make the system open a local file or run a program through a link.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shell/capabilities/command_access.hpp"

namespace zept::shell {

// True when an allow entry of the scope matches the whole address and no deny entry does.
bool scope_allows_url(const ScopeLists& scope, std::string_view url);

// "Not allowed to open url <url>" unless the scope allows it; then the default handler opens it.
Result<void> open_url(const RuntimeAuthority& authority, std::string_view url);

// Hands a local file or folder to the desktop's default handler for its type (a folder opens in
// the file manager). No scope applies: callers pass only paths they have checked themselves.
Result<void> open_path(const std::string& path);

// Shows the file selected in the desktop's file manager, or opens its folder when no file
// manager answers on the session bus.
Result<void> reveal_item_in_dir(const std::string& path);

}  // namespace zept::shell
