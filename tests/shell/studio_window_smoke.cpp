// The project studio in the real window, run under Xvfb against the real back end:
//
//   zept_studio_window_smoke <home> <project-id> <screenshot.png>
//
// The home holds a project made beforehand with `zept call create_project` and a session of it
// with a stored answer (studio_window_smoke.sh prepares both). The window opens the front end,
// goes to the project's studio and checks what the page shows there: the project's name, the
// session, the answer drawn by the Markdown renderer under the window's content policy (its
// tags stay text), the composer and the modes. The screenshot of the studio is written to the
// given file.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "support/page_script.hpp"
#include "shell/window/window_shell.hpp"

namespace {

using namespace zept;

int g_exit_code = 1;
std::string g_screenshot;
std::string g_project;

void finish(int code, const std::string& message) {
  std::fprintf(code == 0 ? stdout : stderr, "studio window smoke test: %s\n", message.c_str());
  g_exit_code = code;
  gtk_main_quit();
}

// Waits inside the page for what it needs, up to the deadline of the whole program.
const char* k_script = R"JS(
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    }
  };
  localStorage.setItem('zept_language_preference', 'en');
  // The router follows the address once the first view is shown.
  await until(() => document.querySelector('.zept-projects'));
  history.pushState({}, '', '/projects/' + project);
  dispatchEvent(new PopStateEvent('popstate'));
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
)JS";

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

gboolean settle_screenshot(gpointer data) {
  static GdkPixbuf* previous = nullptr;
  static int copies = 0;
  GdkPixbuf* now = copy_window(GTK_WIDGET(data));
  const bool settled = ++copies >= 4 && same_pixels(previous, now);
  if (previous != nullptr) g_object_unref(previous);
  previous = now;
  if (!settled && copies < 40) return G_SOURCE_CONTINUE;
  if (now == nullptr) {
    finish(1, "no screenshot of the window");
  } else {
    gdk_pixbuf_save(now, g_screenshot.c_str(), "png", nullptr, nullptr);
    finish(0, "passed");
  }
  return G_SOURCE_REMOVE;
}

void check_studio(WebKitWebView* view, const std::string& got) {
  const std::string expected =
      R"({"name":"Window Studio","session":"Window Session","heading":"Heading","bold":"bold",)"
      R"("elements":0,"composer":true,"modes":["Ask","Study","Plan","Exec"]})";
  if (got != expected) return finish(1, "unexpected studio:\n  got      " + got + "\n  expected " + expected);
  g_timeout_add(250, settle_screenshot, view);
}

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label != "main") return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "project", "s", g_project.c_str());
  testing_support::run_page_script(
      view, k_script, g_variant_dict_end(&args),
      {[view](const std::string& got) { check_studio(view, got); },
       [](const std::string& message) { finish(1, "the page's script failed: " + message); }});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zept_studio_window_smoke <home> <project-id> <screenshot.png>\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  g_project = argv[2];
  g_screenshot = argv[3];
  g_timeout_add_seconds(120, [](gpointer) -> gboolean { return finish(1, "timed out"), G_SOURCE_REMOVE; }, nullptr);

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
