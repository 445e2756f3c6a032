// A long session in the real window, under Xvfb against the real back end:
//
//   window_session_bench <home> <project-id> <runs> <pause-ms> <screenshot-dir>
//
// window_session_bench.sh prepares the home: a project whose model is a fake model server that
// has every run make two calculations, each asking for permission, and then answer with about
// 200 KB of Markdown. The page opens the project's studio and types one task after another into
// the chat's composer, as a user does, each after a pause; each permission is answered with
// "Allow" in the permission dialog once it takes an answer. The memory is read at the end of each
// pause, as the window stands while its user reads, just before the next task: read as an answer
// has just been drawn, it holds whatever the engine has not yet let go of, and one reading may
// differ from the next by a few percent. Every ten runs the program prints the medians of those
// ten runs: the run time (from the task sent to its answer drawn), the proportional set size of
// the window's web process and of its own process (with the back end), each beside the tenth
// run's own, and the longest time a dialog stayed on screen after its "Allow". A measurement,
// not a test: nothing is asserted.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "base/json.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"
#include "support/window_memory.hpp"
#include "support/window_picture.hpp"

namespace {

using namespace zept;

std::string g_project;
std::string g_screenshots;
int g_runs = 0;
int g_pause_ms = 0;
int g_run = 0;
int g_exit_code = 0;
WebKitWebView* g_view = nullptr;

// The figures of the ten runs so far, and those of the tenth run, which the others are set beside.
struct Decade {
  double run_s = 0;
  double dialog_s = 0;
  double web_mb = 0;
  double window_mb = 0;
};
std::vector<double> g_run_times;
std::vector<double> g_web_mb;
std::vector<double> g_window_mb;
double g_longest_dialog = 0;
bool g_other_web_processes = false;
Decade g_tenth;

void failed(const std::string& message) {
  std::fprintf(stderr, "window session bench: run %d: %s\n", g_run + 1, message.c_str());
  if (g_view != nullptr)
    testing_support::save_window_png(GTK_WIDGET(g_view), g_screenshots + "/session-failed.png");
  g_exit_code = 1;
  gtk_main_quit();
}

// Opens the project's studio and waits until its session is shown and takes a task.
const std::string k_open = std::string(testing_support::k_page_steps) + R"JS(
  await until(() => document.querySelector('.zept-nav'));
  visit('/projects/' + project);
  await until(() => document.querySelector('.zept-composer textarea') && document.querySelector('[data-testid="session-menu"]'));
  return 'open';
)JS";

// One run: the task typed and sent, both permissions allowed, the answer drawn. Answers the run's
// seconds and the longest a dialog stayed after its "Allow".
const std::string k_run = std::string(testing_support::k_page_steps) + R"JS(
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const dialog = () => document.querySelector('[role="dialog"][aria-labelledby="zept-permission-title"]');
  const stopShown = () => [...document.querySelectorAll('.zept-composer button')].some((b) => b.classList.contains('btn-danger'));
  const started = performance.now();
  const task = 'Sum the ledger, part ' + run;
  const send = await until(() => {
    const box = document.querySelector('.zept-composer textarea');
    if (!box || box.disabled) return null;
    if (box.value !== task) {
      box.value = task;
      box.dispatchEvent(new Event('input'));
    }
    return [...document.querySelectorAll('.zept-composer button')].find((b) => b.classList.contains('btn-primary') && !b.disabled && b.closest('.zept-composer-input'));
  });
  send.click();
  let longest = 0;
  for (const step of [0, 1]) {
    const query = 'SELECT ' + (run * 2 + step);
    const allow = await until(() => {
      const d = dialog();
      if (!d || !d.textContent.includes(query)) return null;
      const b = d.querySelector('.zept-dialog-footer[data-ready="true"] .btn-primary');
      return b && !b.disabled && b;
    });
    const clicked = performance.now();
    allow.click();
    await until(() => !dialog()?.textContent.includes(query));
    await frame();
    longest = Math.max(longest, performance.now() - clicked);
  }
  await until(() => {
    const answers = document.querySelectorAll('.zept-message[data-role="assistant"] .markdown-message');
    const last = answers[answers.length - 1];
    return last && last.textContent.startsWith('Answer ' + run + ':') && !stopShown();
  });
  await frame();
  return JSON.stringify({ seconds: (performance.now() - started) / 1000, dialog: longest / 1000 });
)JS";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void print_decade() {
  const Decade now{median(g_run_times), g_longest_dialog, median(g_web_mb), median(g_window_mb)};
  if (g_run == 10) {
    g_tenth = {g_run_times.back(), 0, g_web_mb.back(), g_window_mb.back()};
    // The decade's medians hold runs that drew fewer kept messages than every later run does;
    // the tenth run alone, beside them, is what a long session is held to.
    std::printf("run 10 alone: %.2f s, web process %.0f MB, window process %.0f MB\n",
                g_tenth.run_s, g_tenth.web_mb, g_tenth.window_mb);
  }
  // Beside the tenth run's figures, once there are any.
  auto ratio = [](double value, double tenth) {
    return tenth > 0 ? fmt::format("x{:.2f}", value / tenth) : std::string("   -");
  };
  std::printf(
      "runs %3d-%3d  run %5.2f s (%s)  dialog after Allow %5.2f s  web process %4.0f MB (%s)  "
      "window process %4.0f MB (%s)%s\n",
      g_run - static_cast<int>(g_run_times.size()) + 1, g_run, now.run_s,
      ratio(now.run_s, g_tenth.run_s).c_str(), now.dialog_s, now.web_mb,
      ratio(now.web_mb, g_tenth.web_mb).c_str(), now.window_mb,
      ratio(now.window_mb, g_tenth.window_mb).c_str(),
      g_other_web_processes ? "  (other programs' web processes ran)" : "");
  std::fflush(stdout);
  g_run_times.clear();
  g_web_mb.clear();
  g_window_mb.clear();
  g_longest_dialog = 0;
  g_other_web_processes = false;
}

void next_run();

void start_run() {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "run", "i", g_run);
  testing_support::run_page_script(g_view, k_run.c_str(), g_variant_dict_end(&args),
                                   {[](const std::string& got) {
                                      const auto figures = json::parse_text(got);
                                      if (!figures) {
                                        failed("the page answered \"" + got + "\"");
                                        return;
                                      }
                                      g_run_times.push_back(figures->value("seconds", 0.0));
                                      g_longest_dialog =
                                          std::max(g_longest_dialog, figures->value("dialog", 0.0));
                                      ++g_run;
                                      next_run();
                                    },
                                    failed});
}

// The pause of a user reading, then the memory of the run before it, then the next run.
void next_run() {
  g_timeout_add(
      static_cast<guint>(g_pause_ms),
      [](gpointer) -> gboolean {
        if (g_run > 0) {
          const auto memory = testing_support::window_memory();
          g_web_mb.push_back(static_cast<double>(memory.web_pss_kb) / 1024);
          g_window_mb.push_back(static_cast<double>(memory.window_pss_kb) / 1024);
          g_other_web_processes = g_other_web_processes || memory.other_web_processes > 0;
          if (g_run % 10 == 0 || g_run == g_runs)
            print_decade();
        }
        if (g_run >= g_runs) {
          testing_support::save_window_png(GTK_WIDGET(g_view), g_screenshots + "/session-end.png");
          gtk_main_quit();
        } else {
          start_run();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main")
    return;
  g_view = view;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "project", "s", g_project.c_str());
  testing_support::run_page_script(view, k_open.c_str(), g_variant_dict_end(&args),
                                   {[](const std::string&) { next_run(); }, failed});
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: window_session_bench <home> <project-id> <runs> <pause-ms> "
                 "<screenshot-dir>\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_project = argv[2];
  g_runs = std::atoi(argv[3]);
  g_pause_ms = std::atoi(argv[4]);
  g_screenshots = argv[5];
  int rc =
      shell::run_window(testing_support::app_window_setup(),
                        {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                         .on_page_loaded = on_loaded});
  return rc != 0 ? rc : g_exit_code;
}
