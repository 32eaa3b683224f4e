// The page area's keys on GTK (reload, zoom, print, find), its zoom kept between runs, and printing
// without the drawn title bar, as src/shell/page_keys.h decides them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/gtk_find_bar.h"

namespace kestol::gtk {

class GtkPageKeys {
 public:
  // `zoom_file` keeps the zoom between runs; empty: the zoom is not kept. `find_bar` (which
  // outlives this object) opens on the find key.
  GtkPageKeys(GtkWidget* window, WebKitWebView* view, std::string zoom_file, GtkFindBar* find_bar);
  ~GtkPageKeys();
  GtkPageKeys(const GtkPageKeys&) = delete;
  GtkPageKeys& operator=(const GtkPageKeys&) = delete;

 private:
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  void zoom_to(double level);

  GtkWidget* window_;
  WebKitWebView* view_;
  std::string zoom_file_;
  GtkFindBar* find_bar_;
};

}  // namespace kestol::gtk
