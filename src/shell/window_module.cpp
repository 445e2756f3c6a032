/*
 * Takes the window library's path from the running executable, loads it, looks up the entry by
 * name and hands over to it; a failure before that point ends in a message on standard error and
 * exit code 1.
 */
#include "shell/window_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <system_error>

namespace zept::shell {

namespace {

std::filesystem::path module_path() {
  std::error_code error;
  // The link names the executable itself, so the working directory does not matter. If it cannot
  // be read, the result is "./libzept_window.so", whose slash keeps dlopen from searching the
  // system's library folders.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  auto folder = error ? std::filesystem::path(".") : executable.parent_path();
  return folder / "libzept_window.so";
}

}  // namespace

int run_window_module(SetupFn setup, const std::filesystem::path& data_directory) {
  const auto path = module_path();
  // Never closed: GTK and WebKit cannot be unloaded once they have run.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr,
                 "ZEPT cannot open its window: the window module %s cannot be loaded (%s).\n"
                 "Run `zept --serve` instead and open the address it prints in a browser.\n",
                 path.c_str(), ::dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(module, k_window_module_entry));
  if (entry == nullptr) {
    std::fprintf(stderr, "ZEPT cannot open its window: %s has no entry %s.\n", path.c_str(),
                 k_window_module_entry);
    return 1;
  }
  return entry(&setup, &data_directory);
}

}  // namespace zept::shell
