#pragma once

// Parts of the program that are loaded when first used. The code that needs the large libraries
// (documents, PDF writing, the network, the desktop's keychain, Unicode case mapping) is built
// into shared modules beside the executable ("libzept_<name>.so"), so that a process that never
// uses them, such as most `zept call`s, does not map and relocate those libraries at start.
//
// The build generates, for each module, a small entry in the executable for every function of
// the module that the rest of the program calls. The first call of any of them loads the module
// and points every entry at its function; later calls jump straight to it. A program built as
// one piece (the tests, the benchmarks) has no modules, and the functions below do nothing.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace zept::lazy_modules {

// One module as the build describes it. `slots` holds, for each name, where calls of that
// function jump: first to the loader, then to the function itself.
struct Module {
  const char* file;
  const char* const* names;
  void** slots;
  unsigned count;
  std::once_flag loaded{};
};

// Called by the generated table at start (no loading happens then).
void add(Module& module);

// The modules of this program, whether loaded or not, as files beside the executable.
std::vector<std::filesystem::path> files();

// Loads every module not yet loaded. An update calls it before it replaces the program's files,
// so that this process goes on with the modules that belong to its own executable.
void load_all();

}  // namespace zept::lazy_modules
