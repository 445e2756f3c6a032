#include "shell/window/window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "base/log.hpp"
#include "base/stop_signals.hpp"
#include "base/uuid.hpp"
#include "shell/opener.hpp"
#include "shell/print_name.hpp"
#include "shell/router.hpp"
#include "shell/window/dialogs.hpp"

namespace zept::shell {
namespace {

constexpr std::string_view k_log_target = "zept_lib::shell::window";
constexpr const char* k_scheme = "zept";
constexpr const char* k_handler = "zept";
// The page tells its window the names of the edit menu's items in the page's language.
constexpr const char* k_edit_menu_handler = "zeptEditMenu";
constexpr std::string_view k_origin = "zept://app";

// Runs work on the GTK thread: at once when called there, otherwise from its loop.
void on_gtk_thread(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_our_address(std::string_view uri) {
  return uri.starts_with(k_origin) &&
         (uri.size() == k_origin.size() || uri[k_origin.size()] == '/');
}

// The address of a page of ours: "index.html" is the root, so that the front end's router sees
// "/"; other relative addresses ("/print") are paths below it.
std::optional<std::string> page_address(std::string_view url) {
  if (is_our_address(url))
    return std::string(url);
  if (url.find("://") != std::string_view::npos || url.starts_with("//"))
    return std::nullopt;
  if (url == "index.html" || url == "/index.html" || url.empty())
    return std::string(k_origin) + "/";
  return std::string(k_origin) + (url.starts_with('/') ? "" : "/") + std::string(url);
}

// The one function that hands an event to the page. Its body never changes and the event comes
// as its arguments: the engine compiles a script once per distinct text and keeps what it
// compiled, so an event written into a script of its own (a long answer streams thousands) grew
// the web process by every payload it ever carried. The payload arrives as a string that the
// page parses, so no payload text can ever become code.
constexpr std::string_view k_event_function =
    "window.__zeptEvent && window.__zeptEvent(name, JSON.parse(payload))";

// Answers a script message with the JSON text `wrapped`, as a string made in `current` that the
// page's key script (`WindowShell::open_window`) parses. WebKit copies an answer's value into
// the page by walking it: the ten thousand records of a large project's files took it a second,
// which the studio waited before it drew, while a string of the same size crosses in a few
// milliseconds and the page parses it in tens.
//
// WebKit reads the value of an answer in its own script context of that moment, one for the
// whole process, which it drops once no message has used it for ten seconds and makes anew when
// the next one comes. A value of any other context (the one its message came in, once dropped, or
// a context of our own) would be read by an engine that did not make it, which corrupts the heaps
// of both and ends the window. So `current` must be a context the engine has just handed over:
// the message's own while its handler runs, or that of a script result (see `answer_later`).
void answer_in(JSCContext* current, WebKitScriptMessageReply* reply, const std::string& wrapped) {
  GBytes* text = g_bytes_new_static(wrapped.data(), wrapped.size());
  JSCValue* value = jsc_value_new_string_from_bytes(current, text);
  g_bytes_unref(text);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Answers a message after its handler has returned, on the GTK thread. WebKit makes the result
// of a script in its context of the moment, so a trivial script evaluated in `view` hands that
// context over, and the answer is made in it at once. The reply is released here, answered or,
// when the page has gone, left for WebKit to settle.
void answer_later(WebKitWebView* view, WebKitScriptMessageReply* reply, std::string wrapped) {
  struct Pending {
    WebKitScriptMessageReply* reply;
    std::string wrapped;
  };
  webkit_web_view_evaluate_javascript(
      view, "null", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* handed =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (handed != nullptr) {
          answer_in(jsc_value_get_context(handed), pending->reply, pending->wrapped);
          g_object_unref(handed);
        } else {
          log::warn(k_log_target, "a command's answer found no page to go to: {}", error->message);
          g_error_free(error);
        }
        webkit_script_message_reply_unref(pending->reply);
      },
      new Pending{reply, std::move(wrapped)});
}

// Scrolls the page's overflowing boxes (the chat's list of messages, the file tree) with the
// page rather than each in a layer of its own that the compositor moves. Painted by the
// processor, such a layer's tiles are ordinary memory, in the painter's buffers and again in the
// software compositor's textures, and they cover more of the content than shows: the chat's list
// alone held 10 to 18 MB. Scrolled with the page, the list repaints its visible part instead.
// The switch is the engine's own feature; an engine without it keeps its default.
void scroll_overflow_in_page(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// A page's print (the print window's window.print()) opens the toolkit's print dialog, whose
// "Print to File" would offer "output.pdf": it offers the document's own name, the page's title.
// Returning FALSE lets the engine show the dialog with these settings.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  GtkPrintSettings* given = webkit_print_operation_get_print_settings(operation);
  GtkPrintSettings* settings =
      given != nullptr ? gtk_print_settings_copy(given) : gtk_print_settings_new();
  const char* title = webkit_web_view_get_title(view);
  const std::string name = print_file_base(title != nullptr ? title : "");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name.c_str());
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  return FALSE;
}

// The items of the engine's right-click menu that stay: what edits or copies what was clicked,
// each with the name by which the page gives its text in the page's language (none for a
// spelling guess, which is the guessed word itself).
struct EditMenuItem {
  WebKitContextMenuAction action;
  const char* name;
};
constexpr EditMenuItem k_edit_menu[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste_plain"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select_all"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "copy_link"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "copy_image"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "copy_image_address"},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "no_guesses"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "ignore_spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "learn_spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "ignore_grammar"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "insert_emoji"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "inspect"},
};

const EditMenuItem* edit_menu_item(WebKitContextMenuAction action) {
  for (const auto& item : k_edit_menu) {
    if (item.action == action)
      return &item;
  }
  return nullptr;
}

// The toolkit reads an underscore in a menu label as the mark of its access key.
std::string menu_label(std::string_view text) {
  std::string label;
  for (char c : text) {
    if (c == '_')
      label += '_';
    label += c;
  }
  return label;
}

// The same item under the name the page gave it. The engine's item knows whether it applies
// (Cut with nothing selected does not); the new one keeps that.
WebKitContextMenuItem* renamed_item(WebKitContextMenuItem* item, WebKitContextMenuAction action,
                                    const std::string& text) {
  WebKitContextMenuItem* named =
      webkit_context_menu_item_new_from_stock_action_with_label(action, menu_label(text).c_str());
  GAction* was = webkit_context_menu_item_get_gaction(item);
  GAction* is = webkit_context_menu_item_get_gaction(named);
  if (was != nullptr && G_IS_SIMPLE_ACTION(is))
    g_simple_action_set_enabled(G_SIMPLE_ACTION(is), g_action_get_enabled(was));
  return named;
}

}  // namespace

class WindowShell;

struct ShellWindow {
  WindowShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded_once = false;
  // The names of the edit menu's items in the page's language, by the names of `k_edit_menu`,
  // as the page last told them.
  std::map<std::string, std::string, std::less<>> edit_menu_texts;
};

namespace {

// The engine's own menu on a right click is a browser's: Back, Forward, Stop and Reload (Back
// leaves the page the user was on), opening links and images in windows of their own, saving
// them. Only what edits or copies what was clicked stays (`k_edit_menu`), named as the page
// asked: the engine names its items in the language of the process, not in the one the user
// chose in the app. With nothing left, no menu shows. The page's own menus (the file explorer's
// actions) take the click before the engine sees it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  const auto& texts = static_cast<ShellWindow*>(data)->edit_menu_texts;
  // Separators stay only between two kept items.
  bool after_item = false;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item)) {
      if (after_item) {
        after_item = false;
        ++i;
      } else {
        webkit_context_menu_remove(menu, item);
      }
      continue;
    }
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const EditMenuItem* kept = edit_menu_item(action);
    if (kept == nullptr) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (kept->name != nullptr) {
      if (auto text = texts.find(kept->name); text != texts.end()) {
        webkit_context_menu_insert(menu, renamed_item(item, action, text->second),
                                   static_cast<gint>(i));
        webkit_context_menu_remove(menu, item);
      }
    }
    after_item = true;
    ++i;
  }
  const guint count = webkit_context_menu_get_n_items(menu);
  if (count > 0 && webkit_context_menu_item_is_separator(
                       webkit_context_menu_get_item_at_position(menu, count - 1)))
    webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, count - 1));
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

// A string argument of a page function. Such a string must be UTF-8, and a payload carries text
// of files and models as it came: a byte that is not UTF-8 becomes U+FFFD instead of losing the
// event.
GVariant* utf8_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_take_string(valid);
  return value;
}

// What goes to a page: an event (its name and JSON payload) or a script of our own to run.
struct PageCall {
  std::string name;
  std::string text;
  bool is_script = false;
};

// The events of the pages: marshalled to the GTK thread and evaluated in every web view (or in
// the one window addressed). Events emitted before a page has installed its entry point, or
// after the shell has ended, are dropped.
class WindowEvents : public PageEvents, public PageScripts {
 public:
  void attach(std::weak_ptr<WindowShell> shell) {
    std::lock_guard lock(m_mutex);
    m_shell = std::move(shell);
  }
  bool emit(std::string_view name, std::string_view payload_json) override {
    return deliver({}, PageCall{std::string(name), std::string(payload_json)});
  }
  bool emit_to(std::string_view label, std::string_view name,
               std::string_view payload_json) override {
    return deliver(std::string(label), PageCall{std::string(name), std::string(payload_json)});
  }
  bool run_script(std::string_view label, std::string_view script) override {
    return deliver(std::string(label), PageCall{{}, std::string(script), true});
  }

 private:
  bool deliver(std::string label, PageCall call);
  std::mutex m_mutex;
  std::weak_ptr<WindowShell> m_shell;
};

class WindowShell : public std::enable_shared_from_this<WindowShell> {
 public:
  WindowShell(std::shared_ptr<const AppContext> context, WindowOptions options,
              bool painted_by_processor)
      : m_context(std::move(context)),
        m_options(std::move(options)),
        m_painted_by_processor(painted_by_processor) {}

  void start(InvokeFn invoke, std::shared_ptr<WindowEvents> events);
  Result<void> open_window(const WindowConfig& config);
  void evaluate(const std::string& label, const PageCall& call);
  GtkWindow* parent_of(std::string_view label) const {
    auto it = m_windows.find(std::string(label));
    return it == m_windows.end() ? nullptr : GTK_WINDOW(it->second->window);
  }
  // The web view of a window, or null once it has closed.
  WebKitWebView* view_of(const std::string& label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second->view;
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  static void on_edit_menu_texts(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                 gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  void add_window_commands();
  void close_window(const std::string& label);

  std::shared_ptr<const AppContext> m_context;
  WindowOptions m_options;
  // The web process paints with the processor (see `run_window`).
  bool m_painted_by_processor = false;
  // Generated for this run and known only to the top frame of our pages (see open_window).
  std::string m_invoke_key = uuid::v4();
  WebKitWebContext* m_web_context = nullptr;
  std::unique_ptr<CommandRouter> m_router;
  std::map<std::string, std::unique_ptr<ShellWindow>> m_windows;
};

bool WindowEvents::deliver(std::string label, PageCall call) {
  std::weak_ptr<WindowShell> shell;
  {
    std::lock_guard lock(m_mutex);
    shell = m_shell;
  }
  if (shell.expired())
    return false;
  on_gtk_thread([shell, label = std::move(label), call = std::move(call)] {
    if (auto s = shell.lock())
      s->evaluate(label, call);
  });
  return true;
}

void WindowShell::evaluate(const std::string& label, const PageCall& call) {
  for (auto& [window_label, window] : m_windows) {
    if (!label.empty() && window_label != label)
      continue;
    if (call.is_script) {
      webkit_web_view_evaluate_javascript(window->view, call.text.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      continue;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "name", utf8_variant(call.name));
    g_variant_builder_add(&arguments, "{sv}", "payload", utf8_variant(call.text));
    // The engine reads the arguments without taking them, so a floating dictionary would never
    // be freed: every event's payload stayed in this process for the window's life.
    GVariant* dictionary = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(
        window->view, k_event_function.data(), static_cast<gssize>(k_event_function.size()),
        dictionary, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(dictionary);
  }
}

void WindowShell::start(InvokeFn invoke, std::shared_ptr<WindowEvents> events) {
  auto data = m_options.data_directory;
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(),
                                      "base-cache-directory", (data / "cache").c_str(), nullptr);
  m_web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The pages are one application served from memory, never browsed: the engine's default model,
  // a web browser's, keeps the resources no page uses any more and pages gone back from for a
  // return that never comes. A document viewer's keeps only what the page holds (2 MB less).
  webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(m_web_context, k_scheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
  // Our pages hold the notification permission from the start: WebKit asks for it only inside a
  // user gesture, and the notice that a task has completed comes when the task ends, without one.
  g_signal_connect(m_web_context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer) {
                     WebKitSecurityOrigin* ours =
                         webkit_security_origin_new_for_uri(std::string(k_origin).c_str());
                     GList* allowed = g_list_append(nullptr, ours);
                     webkit_web_context_initialize_notification_permissions(context, allowed,
                                                                            nullptr);
                     g_list_free(allowed);
                     webkit_security_origin_unref(ours);
                   }),
                   nullptr);

  m_router = std::make_unique<CommandRouter>(m_context, std::move(invoke));
  add_common_module_commands(*m_router, events);
  add_dialog_commands(*m_router, [this](std::string_view label) { return parent_of(label); });
  add_window_commands();
}

void WindowShell::add_window_commands() {
  auto& router = *m_router;
  auto close_caller = [this](Invocation call, const auto&) {
    auto label = call.window_label;
    call.reply.ok("null");
    // Closing destroys the web view that is answered above, so it waits for the loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<std::weak_ptr<WindowShell>, std::string>*>(data);
          if (auto shell = job->first.lock())
            shell->close_window(job->second);
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::weak_ptr<WindowShell>, std::string>(weak_from_this(), label),
        [](gpointer data) {
          delete static_cast<std::pair<std::weak_ptr<WindowShell>, std::string>*>(data);
        });
  };
  router.add("window", "close", close_caller);
  router.add("webview", "webview_close", close_caller);

  router.add("webview", "create_webview_window", [this](Invocation call, const auto&) {
    auto options = call.payload.contains("options") && call.payload["options"].is_object()
                       ? call.payload["options"]
                       : call.payload;
    WindowConfig config;
    config.label = options.value("label", std::string());
    config.url = options.value("url", std::string("index.html"));
    config.title = options.value("title", std::string("ZEPT"));
    config.width = options.value("width", 800);
    config.height = options.value("height", 600);
    config.min_width.reset();
    config.min_height.reset();
    config.center = options.value("center", false);
    config.focus = options.value("focus", true);
    if (auto opened = open_window(config); !opened)
      return call.reply.error(opened.error().display());
    call.reply.ok("null");
  });

  router.add("opener", "open_url", [this](Invocation call, const auto&) {
    auto url = call.payload.value("url", std::string());
    if (auto with = call.payload.find("with"); with != call.payload.end() && !with->is_null()) {
      return call.reply.error("Not allowed to open url " + url);
    }
    if (auto opened = open_url(*m_context->authority, url); !opened) {
      return call.reply.error(opened.error().display());
    }
    call.reply.ok("null");
  });
  router.add("opener", "reveal_item_in_dir", [](Invocation call, const auto&) {
    auto path = call.payload.value("path", std::string());
    if (auto shown = reveal_item_in_dir(path); !shown)
      return call.reply.error(shown.error().display());
    call.reply.ok("null");
  });
}

Result<void> WindowShell::open_window(const WindowConfig& config) {
  if (!valid_window_label(config.label)) {
    return fail(
        AppError::plain("window labels may only hold letters, digits, `-`, `/`, `:` and `_`"));
  }
  if (m_windows.contains(config.label)) {
    return fail(AppError::plain("a window with label `" + config.label + "` already exists"));
  }
  // Only pages of the application are loaded into a view that holds the command bridge.
  auto address = page_address(config.url);
  if (!address)
    return fail(AppError::plain("only pages of the application can be opened: " + config.url));

  auto window = std::make_unique<ShellWindow>();
  window->shell = this;
  window->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::zept", G_CALLBACK(on_message),
                   window.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, k_handler,
                                                                         nullptr);
  g_signal_connect(content,
                   (std::string("script-message-received::") + k_edit_menu_handler).c_str(),
                   G_CALLBACK(on_edit_menu_texts), window.get());
  webkit_user_content_manager_register_script_message_handler(content, k_edit_menu_handler);
  // Frames inside a page (previews of documents) see the message handlers too. Only the top
  // frame gets the invoke key, added to every message by this script, and messages without it
  // are dropped, so no frame can reach the commands or rename the menu. The script reads each
  // command's answer, which comes as JSON text (see `answer_in`), into its value. The same script
  // tells the page the label of its window (`__zeptWindowLabel`), which the print window sends
  // back to its opener. And WebKit answers a request for the notification permission outside a
  // user gesture with "denied" even when the page holds it; the page is told what it holds
  // instead.
  std::string key_script =
      "(() => { const handlers = window.webkit.messageHandlers; const key = " +
      json::quote(m_invoke_key) +
      "; const read = (t) => { try { return JSON.parse(t); }"
      " catch { return { err: 'malformed answer' }; } };"
      " const keyed = (h, then) => { const post = h.postMessage.bind(h);"
      " Object.defineProperty(h, 'postMessage', { value: (m) => then(post({ ...m, key })) }); };"
      " keyed(handlers." +
      std::string(k_handler) +
      ", (answer) => answer.then(read));"
      " keyed(handlers." +
      std::string(k_edit_menu_handler) +
      ", (sent) => sent);"
      " Object.defineProperty(window, '__zeptWindowLabel', { value: " +
      json::quote(config.label) +
      ", enumerable: false });"
      " if (window.Notification) { const ask = Notification.requestPermission.bind(Notification);"
      " Notification.requestPermission = (done) => {"
      " if (Notification.permission !== 'granted') return ask(done);"
      " if (typeof done === 'function') done('granted');"
      " return Promise.resolve('granted'); }; } })();";
  WebKitUserScript* script =
      webkit_user_script_new(key_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!m_options.document_start_script.empty()) {
    WebKitUserScript* watcher = webkit_user_script_new(
        m_options.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watcher);
    webkit_user_script_unref(watcher);
  }
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
#ifdef NDEBUG
  bool devtools = config.devtools.value_or(false);
#else
  bool devtools = config.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_modal_dialogs(settings, TRUE);
  if (m_painted_by_processor)
    scroll_overflow_in_page(settings);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request),
                   window.get());
  g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), window.get());
  g_signal_connect(window->view, "print", G_CALLBACK(on_print), nullptr);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      hints.min_width = config.min_width.value_or(0);
      hints.min_height = config.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = config.max_width.value_or(G_MAXINT);
      hints.max_height = config.max_height.value_or(G_MAXINT);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_position(gtk_window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  const auto& icon = m_context->default_window_icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(gtk_window, pixbuf);
  g_object_unref(pixbuf);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());

  if (m_options.empty_page) {
    webkit_web_view_load_html(
        window->view, "<!DOCTYPE html><html><head></head><body></body></html>", address->c_str());
  } else {
    webkit_web_view_load_uri(window->view, address->c_str());
  }
  if (config.maximized)
    gtk_window_maximize(gtk_window);
  if (config.fullscreen)
    gtk_window_fullscreen(gtk_window);
  if (config.visible) {
    gtk_widget_show_all(window->window);
    if (config.focus)
      gtk_window_present(gtk_window);
  }
  log::info(k_log_target, "opened window {} at {}", config.label, *address);
  m_windows.emplace(config.label, std::move(window));
  return {};
}

void WindowShell::close_window(const std::string& label) {
  auto it = m_windows.find(label);
  if (it != m_windows.end())
    gtk_widget_destroy(it->second->window);
}

void WindowShell::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  WindowShell* shell = window->shell;
  shell->m_windows.erase(window->label);  // frees `window`
  if (shell->m_windows.empty())
    gtk_main_quit();
}

void WindowShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<WindowShell*>(data);
  const auto& files = shell->m_context->embedded_files;
  auto file = files.resolve(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(file->bytes.size());
  auto* bytes = new std::string(std::move(file->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(file->content_type).c_str());
  // The headers replace those WebKit would derive, so they carry the content type as well:
  // with "nosniff", a style sheet without its type would be ignored.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, std::string(file->content_type).c_str(), nullptr);
  if (file->content_type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                files.content_security_policy().c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "X-Frame-Options", "DENY");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean WindowShell::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  WindowShell* shell = window->shell;

  char* text = jsc_value_to_json(value, 0);
  auto message = json::parse_text(text != nullptr ? text : "null");
  g_free(text);
  if (!message || !message->is_object() ||
      message->value("key", std::string()) != shell->m_invoke_key) {
    std::fprintf(stderr,
                 "dropped a message to the command bridge without the invoke key (window %s)\n",
                 window->label.c_str());
    return TRUE;
  }
  auto answer_now = [&](const std::string& wrapped) {
    answer_in(jsc_value_get_context(value), reply, wrapped);
  };
  if (!message->contains("cmd") || !(*message)["cmd"].is_string()) {
    answer_now("{\"err\":\"malformed message: expected {cmd, args}\"}");
    return TRUE;
  }
  json::Value args = json::Value::object();
  if (auto a = message->find("args"); a != message->end() && !a->is_null()) {
    if (!a->is_object()) {
      answer_now("{\"err\":\"malformed message: args must be an object\"}");
      return TRUE;
    }
    args = std::move(*a);
  }

  // The reply outlives this handler: the command answers later, from its own thread. Nothing of
  // the message's script context is kept for it (see `answer_in`).
  webkit_script_message_reply_ref(reply);
  Reply answer(
      [reply, shell = shell->weak_from_this(), label = window->label](InvokeResult result) {
        std::string wrapped =
            result ? "{\"ok\":" + *result + "}" : "{\"err\":" + json::quote(result.error()) + "}";
        on_gtk_thread([reply, shell, label, wrapped = std::move(wrapped)]() mutable {
          auto s = shell.lock();
          if (WebKitWebView* view = s ? s->view_of(label) : nullptr)
            return answer_later(view, reply, std::move(wrapped));
          webkit_script_message_reply_unref(reply);  // the window has closed
        });
      });
  // A page that is not ours (which navigation policy should never let in) counts as remote and
  // is refused every command.
  const char* uri = webkit_web_view_get_uri(window->view);
  CallOrigin origin = uri != nullptr && is_our_address(uri) ? CallOrigin::ours()
                                                            : CallOrigin::remote(uri ? uri : "");
  Invocation call{(*message)["cmd"].get<std::string>(), std::move(args), window->label,
                  std::move(answer)};
  shell->m_router->route(std::move(call), origin);
  return TRUE;
}

// {texts: {name: text}, key}: the names of the edit menu's items (see `k_edit_menu`) in the
// page's language. A name the page does not give keeps the engine's own.
void WindowShell::on_edit_menu_texts(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                     gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(message), 0);
  auto read = json::parse_text(text != nullptr ? text : "null");
  g_free(text);
  if (!read || !read->is_object() ||
      read->value("key", std::string()) != window->shell->m_invoke_key)
    return;
  auto texts = read->find("texts");
  if (texts == read->end() || !texts->is_object())
    return;
  window->edit_menu_texts.clear();
  for (const auto& [name, given] : texts->items()) {
    if (given.is_string() && !given.get_ref<const std::string&>().empty())
      window->edit_menu_texts.emplace(name, given.get<std::string>());
  }
}

gboolean WindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return FALSE;
  auto* window = static_cast<ShellWindow*>(data);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw != nullptr ? raw : "";

  // Our own pages, and the local documents a page makes itself (frames of previews).
  bool local_document =
      uri.starts_with("about:") || uri.starts_with("blob:") || uri.starts_with("data:");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_our_address(uri) || local_document)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link that targets a new window, or is clicked with Ctrl or Shift, goes to the desktop's
  // default program when it is a web, mail or telephone address. Everything else that would
  // leave our pages is refused, so remote content never sees the bridge.
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_mouse_button(action) <= 1 &&
      (modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) == 0;
  bool to_opener = link_click && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                  (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
  bool external_scheme = uri.starts_with("http:") || uri.starts_with("https:") ||
                         uri.starts_with("mailto:") || uri.starts_with("tel:");
  if (to_opener && external_scheme) {
    if (auto opened = open_url(*window->shell->m_context->authority, uri); !opened) {
      log::warn(k_log_target, "{}", opened.error().display());
    }
  } else {
    log::info(k_log_target, "refused navigation of window {} away from the application",
              window->label);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WindowShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED || window->loaded_once)
    return;
  window->loaded_once = true;
  if (const auto& loaded = window->shell->m_options.on_page_loaded)
    loaded(window->label, view);
}

// Our pages may show desktop notifications (the notice that a task has completed; they hold the
// permission from the start, see `start`, and a request is allowed too); every other permission
// (camera, microphone, location, clipboard, ...) is refused, as is anything asked by a page that
// is not ours.
gboolean WindowShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                            gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr && is_our_address(uri)) {
    webkit_permission_request_allow(request);
  } else {
    log::info(k_log_target, "refused a {} request of window {}", G_OBJECT_TYPE_NAME(request),
              window->label);
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

namespace {

// True when the machine has a graphics device the engine can draw with directly.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD"))
      return true;
  }
  return false;
}

// The first script context that the engine makes in a process starts the engine itself (20 ms
// or more, where a second one takes 4), and this process makes its first when the page's first
// command arrives, to read the message in: the first view waits for that command's answer. A
// context made and dropped while the web process is still starting, when this thread has
// nothing else to do, takes that cost out of the page's way. Nothing of it reaches a page.
void start_script_engine_when_idle() {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        g_object_unref(jsc_context_new());
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace

bool display_available() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int run_window(SetupFn setup, WindowOptions options) {
  // Without a graphics device of its own (no render node: a virtual machine, a remote desktop)
  // the web process paints the page with the processor rather than through OpenGL. OpenGL there
  // is a software one that keeps a context, its caches and its compiled shaders in every painting
  // thread, all of it ordinary memory, over a quarter more than the whole window, for no speed.
  // A machine with a graphics card keeps the engine's own choice, and a value the user has set
  // stands. The web process reads it once, when it starts, from the environment it inherits.
  const bool painted_by_processor = !has_render_node();
  if (painted_by_processor)
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // The page's script is an application's: most of it runs a few times per view, and the little
  // that runs long (the PDF preview's worker, a long answer's parse) is hot enough to be
  // optimised soon anyway. The script engine's optimising compilers, left to their defaults,
  // compile every warm function of the page's start (two views cost 9 to 13 MB of compiled code,
  // its profiles and the compilers' own code), so the first optimising tier waits for code
  // twenty times as warm, and the last one, made for programs that run hot for seconds, is off.
  // The web process reads these from the environment it inherits; values the user has set stand.
  g_setenv("JSC_useFTLJIT", "false", FALSE);
  g_setenv("JSC_thresholdForOptimizeAfterWarmUp", "20000", FALSE);
  if (!display_available() || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "ZEPT cannot open its window: no display is available (DISPLAY and "
                 "WAYLAND_DISPLAY are unset or unusable).\n"
                 "Run `zept --serve` instead and open the address it prints in a browser.\n");
    return 1;
  }
  auto context = create_app_context();
  auto events = std::make_shared<WindowEvents>();
  auto invoke = setup(events);
  if (!invoke) {
    std::fprintf(stderr, "%s\n", setup_failure_text(invoke.error()).c_str());
    return 1;
  }
  auto shell = std::make_shared<WindowShell>(context, std::move(options), painted_by_processor);
  events->attach(shell);
  shell->start(std::move(*invoke), events);
  for (const auto& config : context->config.windows) {
    if (auto opened = shell->open_window(config); !opened) {
      std::fprintf(stderr, "error while running ZEPT: %s\n", opened.error().display().c_str());
      return 1;
    }
  }
  start_script_engine_when_idle();
  // The end of the session (SIGHUP, or SIGTERM from the session manager) and SIGINT end the
  // loop like the last window closing, so the state below stops in order.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        number,
        [](gpointer) -> gboolean {
          // A command still at work when the grace period ends does not hold the exit.
          arm_stop_deadline(k_stop_grace, 0);
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  return 0;
}

}  // namespace zept::shell
