// A long session in the real window, run under Xvfb against the real back end:
//
//   zept_window_long_session <home> <runs> <answer-size> <screenshot-dir>
//
// The home's model is a fake model server (window_long_session.sh prepares it) that has every
// run write two files, each write asking for permission, and then answer with a long text. The
// page starts the runs one after another through the window's command bridge, as the front end
// does; the command answers when its run has ended, with the run's record, whose output is the
// long answer. Each permission is answered with "Allow" in the window's own permission dialog.
// Some answers come only after a quiet pause longer than the time after which the web engine
// lets go of the script context in which the page's messages reach the window: a reply made
// later in that released context broke the engine's heap and killed the window. The test passes
// when every run completed with its own answer and the window is still there to say so.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "shell/window/window_shell.hpp"
#include "support/app_window.hpp"
#include "support/page_script.hpp"
#include "support/window_picture.hpp"

namespace {

using namespace zept;

int g_exit_code = 1;
std::string g_screenshots;
int g_runs = 0;
int g_answer_size = 0;
WebKitWebView* g_view = nullptr;

void finish(int code, const std::string& message) {
  std::fprintf(code == 0 ? stdout : stderr, "window long session test: %s\n", message.c_str());
  g_exit_code = code;
  gtk_main_quit();
}

void save_screenshot(const std::string& name) {
  if (g_view != nullptr)
    testing_support::save_window_png(GTK_WIDGET(g_view), g_screenshots + "/" + name + ".png");
}

// The lists the page asks for during a permission request, each about as long as a run's answer
// (the records of a run's events, say). The back end answers them from a thread of their own, as
// its commands are answered, after a quiet pause longer than the web engine's ten seconds.
constexpr int k_list_length = 1500;

std::string held_list(int list) {
  std::string text = "{\"items\":[";
  for (int i = 0; i < k_list_length; ++i) {
    text += fmt::format(
        R"({}{{"list":{},"index":{},"id":"record-{}-{}","kind":"tool_result","text":"the record {} of list {}, kept for the test"}})",
        i == 0 ? "" : ",", list, i, list, i, i, list);
  }
  return text + "]}";
}

// The runs, one after another. "run:step" names the permission requests during which the page
// asks for the lists and waits out the quiet pause before it answers: the first request of the
// session, and requests in the middle and at the end, some the run's first and some its second.
// The pause is what the test is about; everything else waits on what the page shows.
const char* k_script = R"JS(
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const h = window.webkit.messageHandlers.zept;
  const quiet = ['0:0', '9:1', '19:0', '29:1', '39:0', String(runs - 1) + ':1'];
  const dialog = () => document.querySelector('[role="dialog"][aria-labelledby="zept-permission-title"]');
  // "Allow", in whatever language the window speaks, once the request takes an answer.
  const allowOf = (d) => { const b = d.querySelector('.zept-dialog-footer[data-ready="true"] .btn-primary'); return b && !b.disabled && b; };
  await until(() => document.querySelector('.zept-nav'));
  // The dialogs come in a chunk of their own: once the command palette opens, the permission
  // dialog beside it listens for requests.
  const press = (target, key, ctrlKey = false) => target.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true }));
  const palette = () => document.querySelector('#zept-palette-input');
  press(window, 'k', true);
  press(await until(palette), 'Escape');
  await until(() => !palette());
  // The dialog's "Allow" for the request that names `file`, or the run's reply if the run ended
  // instead. The run's state is passed in, not taken from the loop by a closure: the window's
  // script engine, once it has compiled the loop, was seen to hand a closure made in a later
  // turn the variables of the first turn.
  const allow = (state, file) => until(() => state.ended || (dialog()?.textContent.includes(file) && allowOf(dialog())));
  const endWith = (state, reply) => { state.ended = reply ?? { err: 'no reply' }; };
  let completed = 0, own = 0, pauses = 0, lists = 0;
  for (let run = 0; run < runs; ++run) {
    const started = h.postMessage({ cmd: 'start_agent_run', args: { request: {
      agentId: 'assistant-agent', input: 'Write the notes of run ' + run, modelProfileId: 'session-fake', agentMode: 'exec' } } });
    const state = { ended: null };
    started.then(endWith.bind(null, state));
    for (const step of [0, 1]) {
      const file = `run-${run}-${step}.txt`;
      let button = await allow(state, file);
      const ended = state.ended;
      if (ended) return JSON.stringify({ run, step, endedBeforeAsking: ended.err ?? ended.ok?.status });
      if (quiet.includes(run + ':' + step)) {
        // Lists of many records that the back end answers only after a quiet pause, in which the
        // page sends nothing, and, before the pause, the same lists answered at once.
        const later = Promise.all([0, 1, 2, 3].map((n) => h.postMessage({ cmd: 'long_session_list', args: { n, pauseMs } })));
        const now = [];
        for (const n of [0, 1, 2, 3]) now.push(await h.postMessage({ cmd: 'long_session_list', args: { n, pauseMs: 0 } }));
        [...now, ...(await later)].forEach((reply, i) => {
          const items = reply?.ok?.items ?? [];
          if (items.length === listLength && items.every((item, at) => item.list === i % 4 && item.index === at)) ++lists;
        });
        ++pauses;
      }
      button = await allow(state, file);
      if (state.ended) return JSON.stringify({ run, step, endedBeforeAnswer: JSON.stringify(state.ended).slice(0, 800), shown: dialog()?.textContent });
      if (typeof button.click !== 'function')
        return JSON.stringify({ run, step, notAButton: JSON.stringify(button).slice(0, 400) });
      button.click();
    }
    const reply = await started;
    if (!reply || !('ok' in reply)) return JSON.stringify({ run, failed: reply?.err ?? 'no reply' });
    if (reply.ok.status === 'completed') ++completed;
    const output = reply.ok.output ?? '';
    if (output.length >= answerSize && output.includes(`Answer ${run}:\n`)) ++own;
  }
  await until(() => !dialog());
  return JSON.stringify({ runs, completed, own, pauses, lists });
)JS";

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main")
    return;
  g_view = view;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "runs", "i", g_runs);
  g_variant_dict_insert(&args, "answerSize", "i", g_answer_size);
  // Longer than the web engine's ten seconds without a message before it releases its context.
  g_variant_dict_insert(&args, "pauseMs", "i", 12500);
  g_variant_dict_insert(&args, "listLength", "i", k_list_length);
  const std::string expected = "{\"runs\":" + std::to_string(g_runs) +
                               ",\"completed\":" + std::to_string(g_runs) +
                               ",\"own\":" + std::to_string(g_runs) + ",\"pauses\":6,\"lists\":48}";
  testing_support::run_page_script(
      view, k_script, g_variant_dict_end(&args),
      {[expected](const std::string& got) {
         save_screenshot("long-session");
         if (got != expected)
           return finish(1, "unexpected result:\n  got      " + got + "\n  expected " + expected);
         finish(0, "passed (" + got + ")");
       },
       [](const std::string& message) {
         save_screenshot("long-session-failed");
         finish(1, "the page's script failed: " + message);
       }});
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: zept_window_long_session <home> <runs> <answer-size> <screenshot-dir>\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_runs = std::atoi(argv[2]);
  g_answer_size = std::atoi(argv[3]);
  g_screenshots = argv[4];
  // A generous deadline for the whole session; the pauses alone take over a minute.
  g_timeout_add_seconds(
      720,
      [](gpointer) -> gboolean {
        save_screenshot("long-session-timed-out");
        finish(1, "timed out");
        return G_SOURCE_REMOVE;
      },
      nullptr);

  // The test's lists are answered here, each from a thread of its own after the pause it names.
  auto lists = [](shell::Invocation& call) {
    if (call.command != "long_session_list")
      return false;
    std::thread([call = std::move(call)] {
      // The pause itself, not a wait for anything to finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(call.payload.value("pauseMs", 0)));
      call.reply.ok(held_list(call.payload.value("n", 0)));
    }).detach();
    return true;
  };
  int rc =
      shell::run_window(testing_support::app_window_setup(lists),
                        {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                         .on_page_loaded = on_loaded});
  return rc != 0 ? rc : g_exit_code;
}
