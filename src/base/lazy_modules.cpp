#include "base/lazy_modules.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace zept::lazy_modules {

namespace {

std::vector<Module*>& registered() {
  static std::vector<Module*> modules;
  return modules;
}

std::filesystem::path folder() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : executable.parent_path();
}

// A missing or mismatched module is a broken installation: the call that needed it cannot be
// answered, so the program stops with a message that names the file.
[[noreturn]] void cannot_load(const std::filesystem::path& path, const char* why) {
  std::fprintf(stderr, "ZEPT cannot load its module %s (%s). Reinstall the program.\n",
               path.c_str(), why);
  std::abort();
}

void load(Module& module) {
  const auto path = folder() / module.file;
  // Never closed: the program keeps pointers into it for the rest of its life.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    cannot_load(path, ::dlerror());
  for (unsigned i = 0; i < module.count; ++i) {
    void* function = ::dlsym(handle, module.names[i]);
    if (function == nullptr)
      cannot_load(path, module.names[i]);
    std::atomic_ref<void*>(module.slots[i]).store(function, std::memory_order_release);
  }
}

}  // namespace

void add(Module& module) {
  registered().push_back(&module);
}

std::vector<std::filesystem::path> files() {
  std::vector<std::filesystem::path> paths;
  const auto beside = folder();
  for (const Module* module : registered())
    paths.push_back(beside / module->file);
  return paths;
}

void load_all() {
  for (Module* module : registered())
    std::call_once(module->loaded, [module] { load(*module); });
}

}  // namespace zept::lazy_modules

// Where a generated entry goes on its first call: loads the module (once, whichever thread comes
// first) and answers the address of the function the entry stands for.
extern "C" void* zept_lazy_module_resolve(zept::lazy_modules::Module* module, unsigned index) {
  std::call_once(module->loaded, [module] { zept::lazy_modules::load(*module); });
  return std::atomic_ref<void*>(module->slots[index]).load(std::memory_order_acquire);
}
