// The memory of the real window, under Xvfb against the real back end:
//
//   window_memory_bench <home> <screenshot-dir> <name> <what> [<style sheet>]
//
// <what> is "bare" (the window shows an empty HTML document in place of the page: the baseline),
// "projects" (the page idle on its first view, the projects) or a project's id (the page opens
// that project's studio and shows its conversation). Once the view is drawn and the page has
// been left alone for a few seconds, the program prints the proportional set size of the window:
// its own process (with the back end) and its web process, and how much of the web process's is
// anonymous memory. A style sheet, when given, is added to the page before the view is opened,
// to find which part of the page holds the memory by hiding it. window_memory_bench.sh prepares
// the home, runs each case and prints the figures beside their targets. A measurement, not a
// test: nothing is asserted.

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"
#include "support/window_memory.hpp"
#include "support/window_picture.hpp"

namespace {

using namespace zept;

std::string g_screenshot;
std::string g_name;
std::string g_what;
std::string g_style;
int g_exit_code = 0;

// Opens the view and waits until it is drawn and has stopped growing, then leaves the page
// alone: timers that free caches and the script's collector have their turn before the measure.
const std::string k_script = std::string(testing_support::k_page_steps) + R"JS(
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  if (style) {
    const sheet = document.createElement('style');
    sheet.textContent = style;
    document.head.append(sheet);
  }
  let shown = '';
  if (what !== 'bare') {
    await until(() => document.querySelector('.zept-project-card, .zept-empty-state'));
    if (what !== 'projects') {
      await pause(500);
      visit('/projects/' + what);
      await until(() => document.querySelector('.zept-message[data-role="assistant"] .markdown-message'));
      // The conversation is drawn when the number of messages on screen has held for a second.
      let count = -1;
      for (;;) {
        const now = document.querySelectorAll('.zept-message').length;
        if (now === count) break;
        count = now;
        await pause(1000);
      }
      shown = count + ' messages drawn';
    }
  }
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  await pause(5000);
  return shown;
)JS";

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main")
    return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "what", "s", g_what.c_str());
  g_variant_dict_insert(&args, "style", "s", g_style.c_str());
  testing_support::run_page_script(
      view, k_script.c_str(), g_variant_dict_end(&args),
      {[view](const std::string& shown) {
         testing_support::save_window_png(GTK_WIDGET(view), g_screenshot);
         const auto memory = testing_support::window_memory();
         std::printf(
             "%-16s PSS %ld kB: window process %ld kB, web process %ld kB "
             "(anonymous %ld kB)%s%s\n",
             g_name.c_str(), memory.total_pss_kb(), memory.window_pss_kb, memory.web_pss_kb,
             memory.web_anonymous_kb, shown.empty() ? "" : ", ", shown.c_str());
         if (memory.other_web_processes > 0) {
           std::printf(
               "  (%d web processes of other programs share the "
               "engine's libraries: the figure is lower than the window's alone)\n",
               memory.other_web_processes);
         }
         std::fflush(stdout);
         gtk_main_quit();
       },
       testing_support::quit_on_failure("window memory bench", g_exit_code)});
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: window_memory_bench <home> <screenshot-dir> <name> "
                 "bare|projects|<project-id> [<style sheet>]\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_name = argv[3];
  g_what = argv[4];
  g_style = argc > 5 ? argv[5] : "";
  g_screenshot = std::string(argv[2]) + "/memory-" + g_name + ".png";
  int rc =
      shell::run_window(testing_support::app_window_setup(),
                        {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                         .on_page_loaded = on_loaded,
                         .empty_page = g_what == "bare"});
  return rc != 0 ? rc : g_exit_code;
}
