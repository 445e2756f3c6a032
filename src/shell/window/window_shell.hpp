#pragma once

// The desktop window: GTK 3 with WebKitGTK. Serves the embedded front end through the "zept"
// scheme, carries commands through the script message handler "zept" (answered with {ok} or
// {err}) and events through the page's global `__zeptEvent(name, payload)`. Own commands are
// handed to the invoke handler, which runs them off the GTK thread.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/setup.hpp"

namespace zept::shell {

struct WindowOptions {
  // Where the web view keeps its storage (local storage, caches), so that it survives restarts.
  std::filesystem::path data_directory;
  // Called once for each window when its page has first loaded, with the window's label (used
  // by the window's smoke test).
  std::function<void(const std::string& label, WebKitWebView*)> on_page_loaded;
  // Each window shows an empty HTML document in place of the application's page: the baseline
  // that the window's memory benchmark measures the page against.
  bool empty_page = false;
  // A script run at the start of every top-level document of each window, before any of the
  // page's own: the window's cold-start benchmark watches the page's frames from its beginning.
  std::string document_start_script = {};
};

// True when a display is there to open windows on.
bool display_available();

// Opens the main window and runs the event loop until the last window closes. Returns the exit
// code.
int run_window(SetupFn setup, WindowOptions options);

}  // namespace zept::shell
