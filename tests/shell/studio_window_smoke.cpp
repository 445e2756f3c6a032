// The project studio and the views around runs in the real window, run under Xvfb against the
// real back end:
//
//   zept_studio_window_smoke <home> <project-id> <live-project-id> <screenshot-dir>
//
// The home holds a project made beforehand with `zept call create_project` and a session of it
// with a stored answer, and a second project whose model is a fake model server that holds its
// answer (studio_window_smoke.sh prepares them). The window opens the front end, goes to the
// first project's studio and checks what the page shows there: the project's name, the session,
// the answer drawn by the Markdown renderer under the window's content policy (its tags stay
// text), the composer and the modes. It then starts a run in the second project's studio and
// checks it is shown in progress, and visits the Activity, Skills and Models views while the run
// goes on. A screenshot of each page is written to the given folder.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "support/page_script.hpp"
#include "shell/window/window_shell.hpp"

namespace {

using namespace zept;

int g_exit_code = 1;
std::string g_screenshots;
std::string g_project;
std::string g_live_project;

void finish(int code, const std::string& message) {
  std::fprintf(code == 0 ? stdout : stderr, "studio window smoke test: %s\n", message.c_str());
  g_exit_code = code;
  gtk_main_quit();
}

// Each step runs in the page and waits there for what it needs, up to the deadline of the whole
// program; what it returns is compared with the step's expected text, then the window is copied.
const char* k_prelude = R"JS(
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    }
  };
  const visit = (path) => {
    history.pushState({}, '', path);
    dispatchEvent(new PopStateEvent('popstate'));
  };
  const title = () => document.querySelector('.zept-page-title')?.textContent.trim();
)JS";

struct Step {
  const char* name;  // the screenshot's file name, without ".png"
  const char* script;
  const char* expected;
};

const Step k_steps[] = {
    {"studio-window", R"JS(
  localStorage.setItem('zept_language_preference', 'en');
  // The router follows the address once the first view is shown.
  await until(() => document.querySelector('.zept-projects'));
  visit('/projects/' + project);
  // The stored answer, drawn by the renderer's own chunk under the window's content policy.
  const heading = await until(() => document.querySelector('.markdown-message h2.chat-heading-1'));
  const answer = heading.closest('.markdown-message');
  const box = document.querySelector('.zept-composer textarea');
  return JSON.stringify({
    name: document.querySelector('.zept-studio-name')?.textContent,
    session: document.querySelector('.zept-session-title')?.textContent.trim(),
    heading: heading.textContent,
    bold: answer.querySelector('strong')?.textContent,
    elements: answer.querySelectorAll('script, img').length,
    composer: !!box && !box.disabled,
    modes: [...document.querySelectorAll('.zept-composer [data-mode]')].map((b) => b.textContent.trim()),
  });
)JS",
     R"({"name":"Window Studio","session":"Window Session","heading":"Heading","bold":"bold",)"
     R"("elements":0,"composer":true,"modes":["Ask","Study","Plan","Exec"]})"},
    // A run against the fake model, whose answer stops after its first piece until the end of
    // the test: the studio shows the run in progress with the streamed thought.
    {"studio-run", R"JS(
  visit('/projects/' + live);
  // The composer is drawn again once the session has loaded, so the task is typed until the
  // button takes it.
  const run = await until(() => {
    const box = document.querySelector('.zept-composer textarea');
    if (box && box.value !== 'Sum the ledger') {
      box.value = 'Sum the ledger';
      box.dispatchEvent(new Event('input'));
    }
    return [...document.querySelectorAll('.zept-composer button')].find((b) => b.textContent.trim() === 'Run Task' && !b.disabled);
  });
  run.click();
  const status = await until(() => document.querySelector('.zept-run-status'));
  // The tray is folded while the run goes on; opened, it shows the streamed thought.
  const toggle = await until(() => document.querySelector('.zept-tray.running .zept-tray-toggle'));
  if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
  await until(() => document.querySelector('.zept-tray-body')?.textContent.includes('Reading the ledger first.'));
  return JSON.stringify({
    name: document.querySelector('.zept-studio-name')?.textContent,
    user: [...document.querySelectorAll('.zept-message[data-role="user"]')].map((m) => m.textContent.trim()),
    status: !!status,
  });
)JS",
     R"({"name":"Window Live","user":["Sum the ledger"],"status":true})"},
    // The run still going, and the stored ones of the first project's session.
    {"activity", R"JS(
  visit('/activity');
  const rows = await until(() => document.querySelectorAll('.zept-run-row').length >= 1 && document.querySelectorAll('.zept-run-row'));
  return JSON.stringify({ title: title(), rows: rows.length, status: rows[0].querySelector('td:nth-child(3)').textContent.trim() });
)JS",
     R"({"title":"Activity & Analytics","rows":1,"status":"Running"})"},
    {"skills", R"JS(
  visit('/skills');
  const items = await until(() => document.querySelector('.zept-list-detail [aria-label="Skills"] .list-group-item') &&
                                  document.querySelectorAll('.zept-list-detail .list-group-item'));
  return JSON.stringify({ title: title(), items: items.length });
)JS",
     R"({"title":"Skills","items":5})"},
    {"models", R"JS(
  visit('/models');
  const items = await until(() => document.querySelector('.zept-list-detail [aria-label="Models"] .list-group-item') &&
                                  document.querySelectorAll('.zept-list-detail .list-group-item'));
  const names = [...items].map((i) => i.textContent.trim());
  return JSON.stringify({ title: title(), live: names.some((n) => n.includes('Window Fake')), many: items.length > 1 });
)JS",
     R"({"title":"Models","live":true,"many":true})"},
};

std::size_t g_step = 0;
WebKitWebView* g_view = nullptr;

// A copy of the window, taken again until two copies in a row agree: the window can show an
// earlier frame for a while after the page has drawn. The checks above do not depend on it; the
// copy is for a person to look at.
GdkPixbuf* copy_window(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  return gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                    gdk_window_get_height(window));
}

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (a == nullptr || b == nullptr) return false;
  guint la = 0, lb = 0;
  const guint8* pa = gdk_pixbuf_get_pixels_with_length(a, &la);
  const guint8* pb = gdk_pixbuf_get_pixels_with_length(b, &lb);
  return la == lb && std::memcmp(pa, pb, la) == 0;
}

// A copy in which every pixel is the same shows nothing of the page.
bool blank(GdkPixbuf* image) {
  guint length = 0;
  const guint8* pixels = gdk_pixbuf_get_pixels_with_length(image, &length);
  const int step = gdk_pixbuf_get_n_channels(image);
  for (guint i = step; i + step <= length; i += step) {
    if (std::memcmp(pixels, pixels + i, 3) != 0) return false;
  }
  return true;
}

void run_step(WebKitWebView* view);

struct Settling {
  WebKitWebView* view;
  GdkPixbuf* previous = nullptr;
  int copies = 0;
};

gboolean settle_screenshot(gpointer data) {
  auto* settling = static_cast<Settling*>(data);
  GdkPixbuf* now = copy_window(GTK_WIDGET(settling->view));
  const bool settled = ++settling->copies >= 4 && same_pixels(settling->previous, now);
  if (settling->previous != nullptr) g_object_unref(settling->previous);
  settling->previous = now;
  if (!settled && settling->copies < 40) return G_SOURCE_CONTINUE;
  WebKitWebView* view = settling->view;
  delete settling;
  const std::string name = k_steps[g_step].name;
  if (now == nullptr || blank(now)) {
    if (now != nullptr) g_object_unref(now);
    finish(1, "no screenshot of the window for " + name);
    return G_SOURCE_REMOVE;
  }
  gdk_pixbuf_save(now, (g_screenshots + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(now);
  if (++g_step == std::size(k_steps)) {
    finish(0, "passed");
  } else {
    run_step(view);
  }
  return G_SOURCE_REMOVE;
}

void run_step(WebKitWebView* view) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "project", "s", g_project.c_str());
  g_variant_dict_insert(&args, "live", "s", g_live_project.c_str());
  const Step& step = k_steps[g_step];
  testing_support::run_page_script(
      view, (std::string(k_prelude) + step.script).c_str(), g_variant_dict_end(&args),
      {[view, &step](const std::string& got) {
         if (got != step.expected) {
           return finish(1, std::string("unexpected ") + step.name + ":\n  got      " + got + "\n  expected " + step.expected);
         }
         g_timeout_add(250, settle_screenshot, new Settling{view});
       },
       [&step](const std::string& message) { finish(1, std::string("the page's script failed at ") + step.name + ": " + message); }});
}

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main") return;
  g_view = view;
  run_step(view);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zept_studio_window_smoke <home> <project-id> <live-project-id> <screenshot-dir>\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_project = argv[2];
  g_live_project = argv[3];
  g_screenshots = argv[4];
  // On time-out the window as it stands is kept too, to show where the page stopped.
  g_timeout_add_seconds(120, [](gpointer) -> gboolean {
    const std::string name = k_steps[g_step].name;
    if (GdkPixbuf* now = g_view != nullptr ? copy_window(GTK_WIDGET(g_view)) : nullptr) {
      gdk_pixbuf_save(now, (g_screenshots + "/" + name + "-timed-out.png").c_str(), "png", nullptr, nullptr);
      g_object_unref(now);
    }
    return finish(1, "timed out at " + name), G_SOURCE_REMOVE;
  }, nullptr);

  // The program's own setup step and invoke handler, as the desktop window runs them.
  auto setup = [](std::shared_ptr<events::EventSink> events) -> Result<shell::InvokeFn> {
    auto built = app::setup();
    if (!built) return fail(built.error());
    std::shared_ptr<app::AppState> state = std::move(*built);
    state->set_event_sink(std::move(events));
    return [state](shell::Invocation call) { app::invoke(*state, std::move(call)); };
  };
  int rc = shell::run_window(setup, {.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview",
                                     .on_page_loaded = on_loaded});
  return rc != 0 ? rc : g_exit_code;
}
