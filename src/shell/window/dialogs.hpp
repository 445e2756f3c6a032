#pragma once

// The dialog plug-in's commands: native open, save and message dialogs. They run on the GTK
// thread and answer when the user has chosen.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/router.hpp"

namespace zept::shell {

using ParentWindowFn = std::function<GtkWindow*(std::string_view window_label)>;

void add_dialog_commands(CommandRouter& router, ParentWindowFn parent_of);

}  // namespace zept::shell
