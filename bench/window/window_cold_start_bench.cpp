// The cold start of the real window, under Xvfb against the real back end:
//
//   window_cold_start_bench <home> bare|page
//
// One run, one fresh process: the program notes the time and starts itself anew (exec), so that
// what is timed begins with the launch of the process and takes in all of it: loading the
// program and its libraries, the setup step, the window, the web process and the page. "page"
// times it until the projects view has drawn its first cards or its empty list, "bare" until
// the window has drawn the empty HTML document that it shows in place of the page: the baseline.
// A script run at the start of the document, before any of the page's own, looks at every
// frame: the moment taken is when the frame that first holds the content has been drawn (a task
// its callbacks post runs after it), on the page's own clock (`performance.timeOrigin` plus
// `now()`, the system's time of day), which the launch is noted on too. The program prints one
// line: the milliseconds from the launch to the content drawn, and to the page's milestones on
// the way: the start of its navigation (the process, the window and the web process are up), its
// document read (DOMContentLoaded) and loaded (the load event).
// window_cold_start_bench.sh prepares the home, runs the two cases in turn and prints the
// medians and their ratio beside the target. A measurement, not a test: nothing is asserted.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "base/json.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"

namespace {

using namespace zept;

// The milliseconds of the system's time of day, the clock of `performance.timeOrigin`.
double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double g_launched_ms = 0;
std::string g_what;
int g_exit_code = 1;

// Notes the document read and loaded, and watches the frames from the start of the document
// until one holds the content (`selector`). The frame whose callbacks find it is the one that
// draws it; the task posted there runs once it is drawn. Every moment is on the page's clock, in
// milliseconds since the epoch.
constexpr const char* k_watcher = R"JS(
  const at = () => performance.timeOrigin + performance.now();
  const moments = {};
  document.addEventListener('DOMContentLoaded', () => (moments.read = at()));
  addEventListener('load', () => (moments.loaded = at()));
  let shown;
  window.__zeptColdStart = new Promise((r) => (shown = r));
  const look = () => {
    if (!document.querySelector(selector)) return requestAnimationFrame(look);
    setTimeout(() => {
      moments.drawn = at();
      shown(moments);
    });
  };
  requestAnimationFrame(look);
)JS";

std::string watcher_script(const std::string& selector) {
  return "(() => { const selector = " + json::quote(selector) + ";" + k_watcher + "})();";
}

// Answers the moments of the run: the start of the navigation, the document read and loaded,
// and the content drawn.
constexpr const char* k_report = R"JS(
  const limit = new Promise((_, fail) => setTimeout(() => fail(new Error('nothing drawn in a minute')), 60000));
  const { read, loaded, drawn } = await Promise.race([window.__zeptColdStart, limit]);
  return [performance.timeOrigin, read, loaded, drawn].join(' ');
)JS";

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main")
    return;
  testing_support::run_page_script(
      view, k_report, nullptr,
      {[](const std::string& answer) {
         double origin = 0, read = 0, loaded = 0, drawn = 0;
         if (std::sscanf(answer.c_str(), "%lf %lf %lf %lf", &origin, &read, &loaded, &drawn) == 4) {
           auto since = [](double at) { return at - g_launched_ms; };
           std::printf(
               "%-5s %7.1f ms to the content drawn (navigation started at %.1f ms, document "
               "read at %.1f ms, loaded at %.1f ms)\n",
               g_what.c_str(), since(drawn), since(origin), since(read), since(loaded));
           std::fflush(stdout);
           g_exit_code = 0;
         } else {
           std::fprintf(stderr, "window cold start bench: the page answered \"%s\"\n",
                        answer.c_str());
         }
         gtk_main_quit();
       },
       testing_support::quit_on_failure("window cold start bench", g_exit_code)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    // The launch: the process starts anew from here, with the moment as its last argument.
    std::string launched = std::to_string(now_ms());
    char* again[] = {argv[0], argv[1], argv[2], launched.data(), nullptr};
    execv("/proc/self/exe", again);
    std::perror("window cold start bench: cannot start itself anew");
    return 1;
  }
  if (argc != 4 || (std::string(argv[2]) != "bare" && std::string(argv[2]) != "page")) {
    std::fprintf(stderr, "usage: window_cold_start_bench <home> bare|page\n");
    return 2;
  }
  g_launched_ms = std::stod(argv[3]);
  zept::commands::register_all(zept::app::command_table());
  setenv("HOME", argv[1], 1);
  g_what = argv[2];
  const bool bare = g_what == "bare";
  int rc = shell::run_window(
      testing_support::app_window_setup(),
      {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
       .on_page_loaded = on_loaded,
       .empty_page = bare,
       .document_start_script =
           watcher_script(bare ? "body" : ".zept-project-card, .zept-empty-state")});
  return rc != 0 ? rc : g_exit_code;
}
