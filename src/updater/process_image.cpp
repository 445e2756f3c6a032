/*
 * Keeps one snapshot of how the process was started and uses it to execute the program again in
 * the same process. Whichever call reaches g_once first fills g_image, be it
 * remember_process_image or one of the path getters, and later calls leave it unchanged.
 * program_files and restart_process go through the getters, so the snapshot exists before they
 * read it.
 */
#include "updater/process_image.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/lazy_modules.hpp"

namespace zept::updater {

namespace {

struct Image {
  std::filesystem::path executable;
  std::filesystem::path launch;
  std::vector<std::string> arguments;
  sigset_t signal_mask{};
};

std::once_flag g_once;
Image g_image;

std::filesystem::path read_self_exe() {
  // A failed read gives an empty path, which the callers take to mean that the executable is
  // unknown.
  std::error_code ignored;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return path;
}

void take_image(int argc, char** argv) {
  g_image.executable = read_self_exe();
  g_image.launch =
      g_image.executable.empty() ? g_image.executable : launch_path_of(g_image.executable);
  for (int i = 0; i < argc; ++i)
    g_image.arguments.emplace_back(argv[i]);
  // The getters pass no arguments, so the launch path stands in as argv[0].
  if (g_image.arguments.empty())
    g_image.arguments.push_back(g_image.launch.string());
  pthread_sigmask(SIG_SETMASK, nullptr, &g_image.signal_mask);
}

// Every descriptor above standard error closes on exec, so the new program inherits no socket,
// database or pipe of this one.
void close_on_exec_above_stderr() {
  // The flag only marks the descriptors, so they stay usable if execv fails; the loop below does
  // the same where this call is refused.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr)
    return;
  // The listing's own descriptor is left to closedir; "." and ".." convert to 0 and are skipped
  // too.
  const int own = ::dirfd(fds);
  while (dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own)
      ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(fds);
}

}  // namespace

void remember_process_image(int argc, char** argv) {
  std::call_once(g_once, [&] { take_image(argc, argv); });
}

const std::filesystem::path& executable_path() {
  std::call_once(g_once, [] { take_image(0, nullptr); });
  return g_image.executable;
}

const std::filesystem::path& launch_path() {
  std::call_once(g_once, [] { take_image(0, nullptr); });
  return g_image.launch;
}

// The modules beside the executable (the window's and those loaded on first use) are loaded into
// it and share its code, so they are only ever replaced together.
ProgramFiles program_files() {
  ProgramFiles files{launch_path(), {}};
  if (files.executable.empty())
    return files;
  // Modules lie beside the real file, not the link: for versions/1.2.0/zept that is
  // versions/1.2.0.
  const auto folder = executable_path().parent_path();
  std::vector<std::filesystem::path> modules{folder / "libzept_window.so"};
  for (const auto& module : lazy_modules::files())
    modules.push_back(folder / module.filename());
  for (auto& module : modules) {
    std::error_code error;
    if (std::filesystem::is_regular_file(module, error))
      files.companions.push_back(std::move(module));
  }
  return files;
}

Result<void> restart_process() {
  const auto& path = launch_path();
  if (path.empty())
    return fail(AppError::plain("cannot restart ZEPT: its executable is unknown"));
  std::vector<char*> argv;
  for (auto& argument : g_image.arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A successful execv discards the stdio buffers, and unwritten output with them.
  std::fflush(stdout);
  std::fflush(stderr);
  close_on_exec_above_stderr();
  sigset_t current;
  // The signal mask survives exec, so signals blocked in this thread would stay blocked in the new
  // program.
  pthread_sigmask(SIG_SETMASK, &g_image.signal_mask, &current);
  ::execv(path.c_str(), argv.data());
  // Saved before the mask is put back, so that the message reports the failure of execv.
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &current, nullptr);
  return fail(AppError::plain("cannot restart ZEPT: " + std::string(std::strerror(error))));
}

}  // namespace zept::updater
