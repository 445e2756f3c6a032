#pragma once

// Where the application keeps its files: the folder ".zept" in the user's home directory.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zept::paths {

// $HOME when it is set and not empty, else the home directory of the user's passwd entry, else
// the current directory ".".
std::filesystem::path home_directory();

// The home directory joined with ".zept": the folder of the database and the model catalog.
std::filesystem::path data_directory();

// Turns a path text typed by a user or written by a model into the absolute path to use: white
// space at both ends trimmed, a NUL refused, "~", "~/..." and "~\\..." expanded against the home
// directory ("/" when none is known), any ".." component refused, a relative path anchored at the
// current directory, "." components dropped. The longest existing ancestor is then made
// canonical (links resolved) and the rest appended, so that what is checked is what is opened.
// An existing path whose canonical form cannot be had (no access, a loop of links) is refused.
std::expected<std::filesystem::path, PathError> expand_user_path(std::string_view text);

}  // namespace zept::paths
