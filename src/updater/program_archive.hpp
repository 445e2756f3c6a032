#pragma once

// How the program's files are replaced by those of a new version, so that whatever starts the
// program always finds one whole version, even after a stop at any moment of an update.
//
// A program of several files (the executable and the modules it loads from beside its real
// path) keeps each version in a folder of its own, <folder>/versions/<version>/, and is started
// by the link <folder>/<name> to the executable of the current one. An update writes and syncs
// every file of the new version in a private folder beside the link, renames that folder into
// versions/, and then switches the link with one rename of a new link over it: before that
// rename the old version starts, after it the new one, and a stop in between leaves only a
// folder that the next update removes. A program installed without that layout (the executable
// and its modules side by side) gets it at its first update. A program of one file is replaced by
// one rename of the new file over it.
//
// The package of a program of several files is a tar archive holding exactly those files by
// name, each checked to be a program before the switch.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zept::updater {

struct ProgramFiles {
  // The path the program is started by: its executable, or the link to it.
  std::filesystem::path executable;
  // Further files the executable loads (its modules), beside its real path.
  std::vector<std::filesystem::path> companions;
};

// The folder beside the link that holds the versions.
inline constexpr std::string_view k_versions_folder = "versions";

// The path the executable at `real_path` is started by: the link <folder>/<name> when the
// executable is <folder>/versions/<version>/<name> and that link leads to it, else the
// executable itself.
std::filesystem::path launch_path_of(const std::filesystem::path& real_path);

// Told the name of each step of an install once it is done, so that a test can stop the install
// there.
using InstallSteps = std::function<void(std::string_view step)>;

// Installs the verified package at `package` as version `version` (its canonical text, which
// names its folder): an archive of the program's files when it has companions, else the
// executable alone.
Result<void> install_program(const std::filesystem::path& package, const ProgramFiles& files,
                             std::string_view version, const InstallSteps& after_step = {});

}  // namespace zept::updater
