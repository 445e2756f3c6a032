// Long stored answers in the real window, under Xvfb against the real back end:
//
//   window_answers_bench <home> <screenshot-dir> <name>=<project-id>...
//
// window_answers_bench.sh prepares the home: one project per case, each with a session whose
// answer is long (one line of 1 MiB, one of 100 KiB, a table of 3,000 rows and 30 columns, 1 MiB
// of ordinary paragraphs) and one of ten short messages. For each case the page opens the
// project's studio; the program prints the milliseconds from the visit to the answer on screen,
// the longest wait of a timer set every 50 ms in the two seconds after it (how long a click or a
// key would have queued), and the proportional set size of the window's web process then; before
// the cases, when the first view showed and the web process's size then. A measurement, not a
// test: nothing is asserted.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"
#include "support/window_memory.hpp"
#include "support/window_picture.hpp"

namespace {

using namespace zept;

std::string g_screenshots;
std::vector<std::pair<std::string, std::string>> g_cases;
size_t g_case = 0;
WebKitWebView* g_view = nullptr;
int g_exit_code = 0;

const auto script_failed = testing_support::quit_on_failure("window answers bench", g_exit_code);

const std::string k_script = std::string(testing_support::k_page_steps) + R"JS(
  await until(() => document.querySelector('.zept-nav'));
  visit('/projects');
  await until(() => document.querySelector('.zept-projects'));
  await new Promise((r) => setTimeout(r, 500));
  const started = performance.now();
  visit('/projects/' + project);
  await until(() => document.querySelector('.zept-message[data-role="assistant"] .markdown-message'));
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const drawn = performance.now() - started;
  // A timer every 50 ms for two seconds: its longest lateness is how long input would wait.
  let longest = 0;
  let last = performance.now();
  const end = last + 2000;
  while (last < end) {
    await new Promise((r) => setTimeout(r, 50));
    const now = performance.now();
    longest = Math.max(longest, now - last - 50);
    last = now;
  }
  const list = document.querySelector('.zept-message-list');
  return JSON.stringify({ drawn: Math.round(drawn), longest: Math.round(longest), height: list?.scrollHeight ?? 0 });
)JS";

void next_case() {
  if (g_case >= g_cases.size()) {
    gtk_main_quit();
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "project", "s", g_cases[g_case].second.c_str());
  testing_support::run_page_script(
      g_view, k_script.c_str(), g_variant_dict_end(&args),
      {[](const std::string& got) {
         const std::string& name = g_cases[g_case].first;
         testing_support::save_window_png(GTK_WIDGET(g_view),
                                          g_screenshots + "/answers-" + name + ".png");
         std::printf("%-24s %s  web process PSS %ld MB\n", name.c_str(), got.c_str(),
                     testing_support::window_memory().web_pss_kb / 1024);
         std::fflush(stdout);
         ++g_case;
         next_case();
       },
       script_failed});
}

// The first view's cards or its empty list, in milliseconds from the start of the page's
// navigation.
const char* k_first_view = R"JS(
  for (;;) {
    if (document.querySelector('.zept-project-card, .zept-empty-state')) return String(Math.round(performance.now()));
    await new Promise((r) => requestAnimationFrame(r));
  }
)JS";

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main")
    return;
  g_view = view;
  testing_support::run_page_script(
      view, k_first_view, nullptr,
      {[](const std::string& ms) {
         std::printf("%-24s first view at %s ms, web process PSS %ld MB\n", "started", ms.c_str(),
                     testing_support::window_memory().web_pss_kb / 1024);
         next_case();
       },
       script_failed});
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: window_answers_bench <home> <screenshot-dir> <name>=<project-id>...\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_screenshots = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto at = arg.find('=');
    g_cases.emplace_back(arg.substr(0, at), arg.substr(at + 1));
  }
  int rc =
      shell::run_window(testing_support::app_window_setup(),
                        {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                         .on_page_loaded = on_loaded});
  return rc != 0 ? rc : g_exit_code;
}
