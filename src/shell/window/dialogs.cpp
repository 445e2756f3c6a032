/*
 * Answers the open, save and message commands with GTK dialogs. Each handler returns at once after
 * queueing its work through `later`; the idle callback then looks up the parent window, runs the
 * dialog in a nested main loop and replies when it closes. The invocation travels by move through
 * these steps, so its reply stays pending while the user decides. Page options are read leniently:
 * a missing or wrongly typed one falls back to a default instead of failing the call.
 */
#include "shell/window/dialogs.hpp"

namespace zept::shell {
namespace {

// The options object of a dialog call: {options: {...}}, or the options themselves.
json::Value options_of(const Invocation& call) {
  auto it = call.payload.find("options");
  if (it != call.payload.end() && it->is_object())
    return *it;
  return call.payload;
}

std::string text_option(const json::Value& options, const char* key, std::string fallback = {}) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag_option(const json::Value& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Extensions are expected without a dot: "md" becomes the pattern "*.md". Entries of the wrong
// type are skipped one by one, so a bad filter does not cost the others.
void add_filters(GtkFileChooser* chooser, const json::Value& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array())
    return;
  for (const auto& f : *filters) {
    if (!f.is_object())
      continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(f, "name", "Files").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string())
          gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing folder is opened as it is. When saving, "/home/me/new.md" is split, since the file
// may not exist yet: the folder is used only if it exists, while "new.md" is offered either way.
void set_default_path(GtkFileChooser* chooser, const json::Value& options, bool saving) {
  auto path = text_option(options, "defaultPath");
  if (path.empty())
    return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

json::Value chosen_paths(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    char* name = gtk_file_chooser_get_filename(chooser);
    json::Value out = name != nullptr ? json::Value(name) : json::Value(nullptr);
    g_free(name);
    return out;
  }
  json::Value out = json::Value::array();
  // GTK hands over both the list and its strings, so each string is freed after its copy into JSON
  // and the nodes at the end.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n != nullptr; n = n->next) {
    out.push_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return out;
}

// Runs a file chooser modally; nested in the GTK loop, so it is started from an idle callback
// and never inside the message handler that received the call.
void run_chooser(Invocation call, GtkWindow* parent, bool saving) {
  auto options = options_of(call);
  // Folder and multiple selection are ignored for saving, so a save answers with one path or null.
  bool directory = !saving && flag_option(options, "directory");
  bool multiple = !saving && flag_option(options, "multiple");
  auto action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto title = text_option(options, "title", saving ? "Save" : "Open");
  // No button labels of our own: the toolkit's own "Save", "Open" and "Cancel" are in the
  // desktop's language, as the rest of the chooser is.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
  add_filters(chooser, options);
  set_default_path(chooser, options, saving);
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  json::Value answer =
      response == GTK_RESPONSE_ACCEPT ? chosen_paths(chooser, multiple) : json::Value(nullptr);
  // The caller owns a native dialog, and the chosen paths have to be read before this releases it.
  g_object_unref(dialog);
  call.reply.ok(json::dump(answer));
}

void run_message(Invocation call, GtkWindow* parent) {
  auto options = options_of(call);
  auto message = text_option(call.payload, "message", text_option(options, "message"));
  auto kind = text_option(options, "kind", "info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // The message goes in as an argument to "%s", so a percent sign in page text is shown and not
  // read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
  auto title = text_option(options, "title");
  if (!title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // The response is not looked at: closing the window without pressing OK gives the same answer.
  call.reply.ok("true");
}

void later(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  // The job lives on the heap because it outlives this call; G_SOURCE_REMOVE makes it run once,
  // and the destroy notify then frees it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void add_dialog_commands(CommandRouter& router, ParentWindowFn parent_of) {
  router.add("dialog", "open", [parent_of](Invocation call, const auto&) {
    later([parent_of, call = std::move(call)]() mutable {
      // The label is read in its own statement, before the call is moved; as arguments of one
      // call, the order of the two would not be fixed.
      auto* parent = parent_of(call.window_label);
      run_chooser(std::move(call), parent, false);
    });
  });
  router.add("dialog", "save", [parent_of](Invocation call, const auto&) {
    later([parent_of, call = std::move(call)]() mutable {
      auto* parent = parent_of(call.window_label);
      run_chooser(std::move(call), parent, true);
    });
  });
  router.add("dialog", "message", [parent_of](Invocation call, const auto&) {
    later([parent_of, call = std::move(call)]() mutable {
      auto* parent = parent_of(call.window_label);
      run_message(std::move(call), parent);
    });
  });
}

}  // namespace zept::shell
