#pragma once

// What restarting the program needs to know about how it was started: the executable's path,
// the path it is started by (the link to the current version, see program_archive.hpp) and the
// original arguments, taken once at start-up. After an update has been installed, /proc/self/exe
// still names the old file, so it cannot be read again at restart; the restart starts the link,
// which leads to the new version.

#include <filesystem>

#include "base/error.hpp"
#include "updater/program_archive.hpp"

namespace zept::updater {

// Called first thing in main. Without it, the path is read at first use.
void remember_process_image(int argc, char** argv);

// The executable's real path, and the path it is started by.
const std::filesystem::path& executable_path();
const std::filesystem::path& launch_path();

// The files an update replaces: the path the program is started by, and the modules the
// executable loads from beside its real path.
ProgramFiles program_files();

// Replaces the process with a fresh start of the launch path, with the original arguments and
// signal mask and only standard input, output and error open. Returns only when that fails.
Result<void> restart_process();

}  // namespace zept::updater
