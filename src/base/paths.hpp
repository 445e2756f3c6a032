#pragma once

// Where the application keeps its files (the folder ".zept" in the user's home directory), and the
// one routine that turns path text typed by a user or written by a model into an absolute path.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zept::paths {

// $HOME when it is set and not empty, else the home directory of the user's passwd entry, else
// the current directory ".".
std::filesystem::path home_directory();

// The home directory joined with ".zept": the folder of the database and the model catalog.
std::filesystem::path data_directory();

// Resolves path text to an absolute path, in this order: white space trimmed at both ends; a NUL
// byte refused; "~" alone and a leading "~/" expanded to the home directory ("/" when there is
// none); any ".." component refused before anything is folded away, so that "~/../x" is refused
// too; a relative path joined to the current directory; "." and empty components dropped. The
// longest existing ancestor of the result is then made canonical (links resolved) and the rest
// appended, so the path names what opening it would reach. A path need not exist; a path whose
// canonical form cannot be had for another reason (no access, a loop of links) is refused with
// "invalid path: {reason}", as is an unreadable current directory.
std::expected<std::filesystem::path, PathError> expand_user_path(std::string_view text);

// The canonical form of an absolute path that holds no ".." component, as `expand_user_path`
// makes it: the longest existing ancestor with its links resolved, followed by the components
// that do not exist yet (a link whose target does not exist counts as that target). "." and
// empty components are dropped. Refused as `expand_user_path` refuses.
std::expected<std::filesystem::path, PathError> canonical_path(const std::filesystem::path& path);

// Whether the components of `root` are a prefix of those of `path` (a path lies within itself).
// Compares the texts as given: both should come from `expand_user_path`.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace zept::paths
