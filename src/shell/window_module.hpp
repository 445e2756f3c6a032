#pragma once

// The desktop window as a module loaded on demand. GTK, WebKitGTK and the many libraries they
// bring take most of a start-up's time, and a command or the browser bridge needs none of them, so
// the window layer is a shared module of its own ("libzept_window.so", beside the executable)
// that is opened only when a window is to open. The module takes the core's code from the
// executable that loads it.

#include <filesystem>

#include "shell/setup.hpp"

namespace zept::shell {

// The name of the entry that the module exports, with the type below.
inline constexpr const char* k_window_module_entry = "zept_window_module_run";
using WindowModuleEntry = int (*)(SetupFn* setup, const std::filesystem::path* data_directory);

// Loads the module and runs the window until the last one closes (or SIGINT, SIGTERM or SIGHUP
// ends the session); returns the exit code. `data_directory` is where the web view keeps its
// storage. A module that cannot be loaded is reported on standard error (exit code 1).
int run_window_module(SetupFn setup, const std::filesystem::path& data_directory);

}  // namespace zept::shell
