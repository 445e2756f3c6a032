#include <cstdio>
#include <cstring>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "shell/test_bridge.hpp"
#include "shell/window/window_shell.hpp"

namespace {

// Until the command table exists, the setup step answers every own command as unknown; the
// shell's module commands work already.
zept::Result<zept::shell::InvokeFn> setup(std::shared_ptr<zept::events::EventSink>) {
  return [](zept::shell::Invocation call) {
    call.reply.error("Command " + call.command + " not found");
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ZEPT %s\n", ZEPT_VERSION);
    return 0;
  }
  zept::log::init();
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
    return zept::shell::run_test_bridge(setup);
  }
  zept::shell::WindowOptions options;
  options.data_directory = zept::paths::data_directory() / "webview";
  return zept::shell::run_window(setup, options);
}
