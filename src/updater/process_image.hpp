#pragma once

// What restarting the program needs to know about how it was started: the executable's path and
// the original arguments, taken once at start-up. After an update has been installed,
// /proc/self/exe still names the old, replaced file, so it cannot be read again at restart.

#include <filesystem>

#include "base/error.hpp"
#include "updater/program_archive.hpp"

namespace zept::updater {

// Called first thing in main. Without it, the path is read at first use.
void remember_process_image(int argc, char** argv);

const std::filesystem::path& executable_path();

// The files an update replaces: the executable, and the modules it loads from beside it.
ProgramFiles program_files();

// Replaces the process with a fresh start of the executable, with the original arguments and
// signal mask and only standard input, output and error open. Returns only when that fails.
Result<void> restart_process();

}  // namespace zept::updater
