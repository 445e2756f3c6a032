// The explorer's first rows and a large Markdown preview's first heading in the real window,
// under Xvfb against the real back end:
//
//   window_views_bench <home> <screenshot-dir> <project-id> [<visits>]
//
// window_views_bench.sh prepares the home: a project of 10,000 files (5,000 in one folder) and
// 5 MB of Markdown. Each visit goes from the projects view to the project's studio, as a click
// on its card does, and times until the explorer's first rows are on screen, then clicks the
// Markdown file and times until its first heading is; the studio's tabs are forgotten between
// visits, so each opens on the chat. Prints each visit and the medians. A measurement, not a
// test: nothing is asserted.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"
#include "support/window_picture.hpp"

namespace {

using namespace zept;

std::string g_screenshots;
std::string g_project;
int g_visits = 7;
int g_exit_code = 0;

const std::string k_script = std::string(testing_support::k_page_steps) + R"JS(
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // Waits a frame at a time, so that what is found has been drawn.
  const drawn = async (selector) => {
    for (;;) {
      if (document.querySelector(selector)) return;
      await new Promise((r) => requestAnimationFrame(r));
    }
  };
  await until(() => document.querySelector('.zept-nav'));
  const rows = [];
  for (let i = 0; i < visits; i++) {
    for (const key of Object.keys(sessionStorage)) if (key.startsWith('zept_studio_')) sessionStorage.removeItem(key);
    visit('/projects');
    await until(() => document.querySelector('.zept-project-card'));
    await new Promise((r) => setTimeout(r, 500));
    let started = performance.now();
    visit('/projects/' + project);
    await drawn('.zept-tree-row');
    const explorer = performance.now() - started;
    const file = await until(() => document.querySelector('.zept-tree-row[data-path="input/big.md"] .zept-tree-main'));
    await new Promise((r) => setTimeout(r, 500));
    started = performance.now();
    file.click();
    await drawn('.zept-doc-sheet .chat-heading-1');
    const markdown = performance.now() - started;
    await frame();
    rows.push([Math.round(explorer), Math.round(markdown)]);
  }
  return JSON.stringify(rows);
)JS";

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main")
    return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "project", "s", g_project.c_str());
  g_variant_dict_insert(&args, "visits", "i", g_visits);
  testing_support::run_page_script(
      view, k_script.c_str(), g_variant_dict_end(&args),
      {[view](const std::string& got) {
         testing_support::save_window_png(GTK_WIDGET(view), g_screenshots + "/views-markdown.png");
         std::printf("visits (explorer ms, markdown ms): %s\n", got.c_str());
         std::fflush(stdout);
         gtk_main_quit();
       },
       testing_support::quit_on_failure("window views bench", g_exit_code)});
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: window_views_bench <home> <screenshot-dir> <project-id> [<visits>]\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_screenshots = argv[2];
  g_project = argv[3];
  if (argc > 4)
    g_visits = std::atoi(argv[4]);
  int rc =
      shell::run_window(testing_support::app_window_setup(),
                        {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                         .on_page_loaded = on_loaded});
  return rc != 0 ? rc : g_exit_code;
}
