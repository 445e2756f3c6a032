// Smoke test of the real window, run under Xvfb:
//
//   zept_window_smoke <home> <screenshot.png> write|read
//
// Opens the main window on the embedded front end with an invoke handler of its own, and has
// the page call commands through the script message handler: a module command the shell
// answers, an own command answered from another thread, a refused module command, and one that
// makes the back end emit an event to the page, and one from a frame inside the page, which must
// get no answer. It checks that the style sheets were read, that the page knows its window's
// label (also in a second window, which alone gets the events sent to its label), that it may
// show notifications, that a script file of ours runs as a worker (as the PDF
// viewer's does), that navigation away from our pages is refused, that a right click in a text
// field brings the engine's edit menu named in the page's language (Vietnamese, a new user's,
// then English once the user has switched) with its items enabled as the engine found them,
// and that a screenshot of the window is not blank. "write" stores a value in the page's
// local storage and "read" (a second run with the same home) finds it again.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/window/window_shell.hpp"

namespace {

using namespace zept;

int g_exit_code = 1;
std::string g_screenshot;
std::string g_phase;
std::shared_ptr<events::EventSink> g_events;
std::atomic<bool> g_frame_call_ran{false};

void finish(int code, const std::string& message) {
  std::fprintf(code == 0 ? stdout : stderr, "window smoke test: %s\n", message.c_str());
  g_exit_code = code;
  gtk_main_quit();
}

bool screenshot_is_blank(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (shot == nullptr)
    return true;
  gdk_pixbuf_save(shot, g_screenshot.c_str(), "png", nullptr, nullptr);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  bool blank = true;
  for (int y = 0; y < height && blank; ++y) {
    for (int x = 0; x < width && blank; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] != pixels[0] || p[1] != pixels[1] || p[2] != pixels[2])
        blank = false;
    }
  }
  g_object_unref(shot);
  return blank;
}

// Put before each script: `tap(listener)` hears every event the window hands the page. The page's
// bridge installs its own entry point again whenever it starts listening, which would replace a
// listener set in its place; the test's listeners stay in front of it instead. (A script awaiting
// an event that then never came would be collected, and fail as "no longer reachable".)
const std::string k_tap = R"JS(
  if (!window.__smokeTaps) {
    const taps = (window.__smokeTaps = []);
    let page = window.__zeptEvent;
    const front = (name, payload) => {
      for (const listener of taps) listener(name, payload);
      if (page) page(name, payload);
    };
    Object.defineProperty(window, '__zeptEvent', {configurable: true, get: () => front, set: (f) => { if (f !== front) page = f; }});
  }
  const tap = (listener) => window.__smokeTaps.push(listener);
)JS";

const char* k_script = R"JS(
  const permission = Notification.permission;
  const h = window.webkit.messageHandlers.zept;
  const version = await h.postMessage({cmd: 'plugin:app|version', args: {}});
  const echo = await h.postMessage({cmd: 'smoke_echo', args: {x: 1}});
  const refused = await h.postMessage({cmd: 'plugin:window|set_title', args: {title: 'x'}});
  const event = new Promise((resolve) => tap((name, payload) => { if (name === 'smoke:event') resolve(payload); }));
  await h.postMessage({cmd: 'smoke_emit', args: {}});
  const delivered = await event;
  // A frame inside the page has a message handler of its own, without the invoke key: its
  // messages are dropped (WebKit settles the dropped message's promise with undefined).
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const framePost = frame.contentWindow.webkit.messageHandlers.zept.postMessage({cmd: 'smoke_echo', args: {frame: true}});
  const frame_answer = (await Promise.race([framePost, new Promise((r) => setTimeout(() => r(), 500))])) ?? 'none';
  frame.remove();
  const label = window.__zeptWindowLabel;
  // Asked outside a user gesture, as the notice at the end of a task is.
  const notification = permission + ', then ' + await Notification.requestPermission();
  // Any other permission is refused.
  const location = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('allowed'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'refused' : 'failed: ' + e.message)));
  // The page's own entry script, started as a module worker, is fetched and runs (and fails, as
  // it looks for the page's document); refused by the content policy or not served, it would
  // not run at all.
  const worker = await new Promise((resolve) => {
    const src = document.querySelector('script[type="module"][src]')?.src;
    if (!src) return resolve('no script file');
    document.addEventListener('securitypolicyviolation', (e) => resolve('refused by ' + e.violatedDirective));
    try {
      const w = new Worker(src, {type: 'module'});
      w.onerror = (e) => resolve(e instanceof ErrorEvent && e.filename === src ? 'ran' : 'not loaded');
      w.onmessage = () => resolve('ran');
    } catch (e) {
      resolve('refused: ' + e.message);
    }
  });
  let stored = localStorage.getItem('zept_smoke');
  if (phase === 'write') localStorage.setItem('zept_smoke', 'kept');
  // Every style sheet was read: a sheet refused for its content type would have no rules.
  const styled = [...document.styleSheets].every((sheet) => sheet.cssRules.length > 0);
  return JSON.stringify({version, echo, refused, delivered, frame_answer, label, notification, location, worker,
                         stored, styled, title: document.title});
)JS";

// Runs a script (an async function's body) in a page and hands its answer, a text, to `then`;
// a script that fails ends the test.
// `args` (a floating GVariant dictionary) names the function's arguments.
void run_in(WebKitWebView* view, const char* script, std::function<void(const std::string&)> then,
            GVariant* args = nullptr) {
  auto* next = new std::function<void(const std::string&)>(std::move(then));
  const std::string body = k_tap + script;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const std::string&)>> then(
            static_cast<std::function<void(const std::string&)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          finish(1, std::string("a page's script failed: ") + error->message);
          g_error_free(error);
          return;
        }
        char* text = jsc_value_to_string(value);
        std::string got = text;
        g_free(text);
        g_object_unref(value);
        (*then)(got);
      },
      next);
}

bool expect_answer(const std::string& what, const std::string& got, const std::string& expected) {
  if (got == expected)
    return true;
  finish(1, "unexpected answer " + what + ":\n  got      " + got + "\n  expected " + expected);
  return false;
}

WebKitWebView* g_main_view = nullptr;

// The main page opens a second window, and records the events it receives from then on.
const char* k_open_print_window = R"JS(
  window.__smokeSeen = [];
  tap((name) => window.__smokeSeen.push(name));
  return JSON.stringify(await window.webkit.messageHandlers.zept.postMessage({
    cmd: 'plugin:webview|create_webview_window',
    args: {options: {label: 'print-1', url: '/print', title: 'Print', width: 900, height: 700}},
  }));
)JS";

// In the second window: its label, an event sent to that label, then one sent to every window.
const char* k_print_window = R"JS(
  const h = window.webkit.messageHandlers.zept;
  const label = window.__zeptWindowLabel;
  const received = new Promise((resolve) => tap((name, payload) => { if (name === 'smoke:to-print') resolve(payload); }));
  const sent = await h.postMessage({cmd: 'plugin:event|emit_to', args: {target: label, event: 'smoke:to-print', payload: {n: 1}}});
  const payload = await received;
  await h.postMessage({cmd: 'plugin:event|emit', args: {event: 'smoke:to-all', payload: null}});
  return JSON.stringify({label, sent, payload});
)JS";

// The test's own events the main page received once the one sent to every window has arrived
// (the print page also announces itself to every window with "print-ready", as it should).
const char* k_main_seen = R"JS(
  while (!window.__smokeSeen.includes('smoke:to-all')) await new Promise((r) => setTimeout(r, 20));
  return JSON.stringify(window.__smokeSeen.filter((name) => name.startsWith('smoke:')));
)JS";

void check_navigation_refused(WebKitWebView* view);
void check_edit_menu(WebKitWebView* view);

void on_print_window_loaded(WebKitWebView* view) {
  run_in(view, k_print_window, [view](const std::string& got) {
    if (!expect_answer("from the second window", got,
                       R"({"label":"print-1","sent":{"ok":null},"payload":{"n":1}})")) {
      return;
    }
    run_in(g_main_view, k_main_seen, [view](const std::string& seen) {
      if (!expect_answer("from the main window", seen, R"(["smoke:to-all"])"))
        return;
      // The second window closes itself (which may end its page before the answer arrives), and
      // the main window goes on.
      webkit_web_view_evaluate_javascript(
          view,
          "window.webkit.messageHandlers.zept.postMessage({cmd: 'plugin:window|close', args: {}})",
          -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      check_navigation_refused(g_main_view);
    });
  });
}

// The first paint can come a while after the load has finished, so the screenshot is taken
// again until it shows something, up to a deadline.
gboolean poll_screenshot(gpointer data) {
  static int attempts = 0;
  auto* view = static_cast<WebKitWebView*>(data);
  if (!screenshot_is_blank(GTK_WIDGET(view))) {
    finish(0, "passed (" + g_phase + ")");
    return G_SOURCE_REMOVE;
  }
  if (++attempts >= 75) {
    finish(1, "the screenshot of the window is blank");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void check_navigation_refused(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, "window.location.href = 'http://127.0.0.1:9/'", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        std::string uri = webkit_web_view_get_uri(view);
        if (!uri.starts_with("zept://app/")) {
          finish(1, "the page navigated away to " + uri);
        } else {
          check_edit_menu(view);
        }
        return G_SOURCE_REMOVE;
      },
      view);
}

// A text field of the test's own over the page, once the page has mounted (and so has told its
// window the names of the edit menu), in the page's language `language` ("vi", a new user's,
// or "en", chosen with the sidebar's button). `select` ("yes", "no") says whether the field's
// text is selected. Answers the point at its middle, "x,y".
const char* k_text_field = R"JS(
  while (!document.querySelector('#app > *')) await new Promise((r) => setTimeout(r, 20));
  if (document.documentElement.lang !== language) {
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === language.toUpperCase())?.click();
    while (document.documentElement.lang !== language) await new Promise((r) => setTimeout(r, 20));
  }
  let field = document.getElementById('smoke-field');
  if (!field) {
    field = document.createElement('textarea');
    field.id = 'smoke-field';
    field.value = 'ghi chú';
    field.style.cssText = 'position:fixed;left:40px;top:40px;width:300px;height:80px;z-index:2147483647';
    document.body.appendChild(field);
  }
  field.focus();
  if (select === 'yes') field.select(); else field.setSelectionRange(0, 0);
  const r = field.getBoundingClientRect();
  return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2);
)JS";

// The right clicks of the test, in order, and the items each menu must hold ("label:on" for an
// enabled item, "label:off" for a disabled one). Cut and Copy apply only to a selection; the
// second language comes after the page has told its window the names more than once.
struct MenuCase {
  const char* language;
  bool select;
  std::vector<std::string> items;
};
const std::vector<MenuCase> k_menu_cases = {
    {"vi", false, {"Cắt:off", "Sao chép:off", "Chọn tất cả:on"}},
    {"vi", true, {"Cắt:on", "Sao chép:on", "Chọn tất cả:on"}},
    {"en", true, {"Cut:on", "Copy:on", "Select All:on"}},
};
size_t g_menu_case = 0;

// What a right click showed: each item's label and whether it was enabled, "label:on|off", in
// order, separated by "; ".
std::string g_menu_seen;
int g_menu_attempt = 0;

// Runs after the shell's own handler has trimmed and named the menu; shows nothing.
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer) {
  g_menu_seen.clear();
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item))
      continue;
    // The item's label is read only through its older action, deprecated in favour of one
    // without a label.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const char* label = action != nullptr ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    GAction* gaction = webkit_context_menu_item_get_gaction(item);
    if (!g_menu_seen.empty())
      g_menu_seen += "; ";
    g_menu_seen += std::string(label != nullptr ? label : "?") + ":" +
                   (gaction != nullptr && g_action_get_enabled(gaction) ? "on" : "off");
  }
  return TRUE;
}

// A right click at (x, y) of the view, as the pointer would make it.
void right_click(WebKitWebView* view, int x, int y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 3;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

bool menu_holds(const std::vector<std::string>& items) {
  const std::string seen = "; " + g_menu_seen + ";";
  for (const auto& item : items) {
    if (seen.find("; " + item + ";") == std::string::npos)
      return false;
  }
  return true;
}

void click_text_field(WebKitWebView* view) {
  const MenuCase& now = k_menu_cases[g_menu_case];
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "language", "s", now.language);
  g_variant_dict_insert(&args, "select", "s", now.select ? "yes" : "no");
  run_in(
      view, k_text_field,
      [view](const std::string& point) {
        int x = 0, y = 0;
        if (std::sscanf(point.c_str(), "%d,%d", &x, &y) != 2)
          return finish(1, "no text field to click: " + point);
        g_menu_seen.clear();
        right_click(view, x, y);
      },
      g_variant_dict_end(&args));
}

// Waits for the menu of the last right click and checks it, then goes on to the next case. A
// page that has not yet named the menu is clicked again, up to a deadline.
gboolean await_menu(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  const MenuCase& now = k_menu_cases[g_menu_case];
  if (!menu_holds(now.items)) {
    if (++g_menu_attempt >= 300) {
      finish(1, std::string("the edit menu in ") + now.language +
                    (now.select ? " with" : " without") + " a selection was: " + g_menu_seen);
      return G_SOURCE_REMOVE;
    }
    if (g_menu_attempt % 10 == 0)
      click_text_field(view);
    return G_SOURCE_CONTINUE;
  }
  std::printf("window smoke test: the edit menu (%s): %s\n", now.language, g_menu_seen.c_str());
  g_menu_attempt = 0;
  if (++g_menu_case < k_menu_cases.size()) {
    click_text_field(view);
    return G_SOURCE_CONTINUE;
  }
  g_timeout_add(200, poll_screenshot, view);
  return G_SOURCE_REMOVE;
}

void check_edit_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), nullptr);
  click_text_field(view);
  g_timeout_add(100, await_menu, view);
}

void on_main_script_done(WebKitWebView* view, const std::string& got) {
  std::string expected =
      std::string(R"({"version":{"ok":"0.3.3"},"echo":{"ok":{"x":1}},)") +
      R"("refused":{"err":"Command plugin:window|set_title not allowed by ACL"},)" +
      R"("delivered":{"y":2},"frame_answer":"none","label":"main",)" +
      R"("notification":"granted, then granted",)" +
      R"("location":"refused","worker":"ran","stored":)" +
      (g_phase == "read" ? R"("kept")" : "null") + R"(,"styled":true,"title":"ZEPT"})";
  if (g_frame_call_ran) {
    finish(1, "a frame inside the page reached a command");
    return;
  }
  if (!expect_answer("from the page", got, expected))
    return;
  run_in(view, k_open_print_window, [](const std::string& opened) {
    expect_answer("to opening a second window", opened, R"({"ok":null})");
  });
}

void on_loaded(const std::string& label, WebKitWebView* view) {
  if (label == "print-1")
    return on_print_window_loaded(view);
  g_main_view = view;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "phase", "s", g_phase.c_str());
  run_in(
      view, k_script, [view](const std::string& got) { on_main_script_done(view, got); },
      g_variant_dict_end(&args));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zept_window_smoke <home> <screenshot.png> write|read\n");
    return 2;
  }
  g_screenshot = argv[2];
  g_phase = argv[3];
  setenv("HOME", argv[1], 1);

  shell::WindowOptions options;
  options.data_directory = std::filesystem::path(argv[1]) / ".zept" / "webview";
  options.on_page_loaded = on_loaded;
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        finish(1, "timed out");
        return G_SOURCE_REMOVE;
      },
      nullptr);

  int rc = shell::run_window(
      [](std::shared_ptr<events::EventSink> events) -> Result<shell::InvokeFn> {
        g_events = events;
        // Own commands run on a thread of their own, never on the GTK thread.
        return [](shell::Invocation call) {
          std::thread([call = std::move(call)] {
            if (call.payload.contains("frame"))
              g_frame_call_ran = true;
            if (call.command == "smoke_echo")
              return call.reply.ok(json::dump(call.payload));
            if (call.command == "smoke_emit") {
              g_events->emit("smoke:event", R"({"y":2})");
              return call.reply.ok("null");
            }
            call.reply.error("Command " + call.command + " not found");
          }).detach();
        };
      },
      options);
  return rc != 0 ? rc : g_exit_code;
}
