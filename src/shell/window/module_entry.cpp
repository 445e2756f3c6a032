// The entry through which the executable runs the window module (shell/window_module.hpp).

#include "shell/window/window_shell.hpp"
#include "shell/window_module.hpp"

extern "C" __attribute__((visibility("default"))) int zept_window_module_run(
    zept::shell::SetupFn* setup, const std::filesystem::path* data_directory) {
  zept::shell::WindowOptions options;
  options.data_directory = *data_directory;
  return zept::shell::run_window(std::move(*setup), std::move(options));
}

// The type of the entry must be the one the loader expects.
static_assert(std::is_same_v<decltype(&zept_window_module_run), zept::shell::WindowModuleEntry>);
