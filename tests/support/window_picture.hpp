#pragma once

// Saves what a window of the tests of the real window shows as a PNG file.

#include <gtk/gtk.h>

#include <string>

namespace zept::testing_support {

inline void save_window_png(GtkWidget* widget, const std::string& path) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  if (shot == nullptr)
    return;
  gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

}  // namespace zept::testing_support
