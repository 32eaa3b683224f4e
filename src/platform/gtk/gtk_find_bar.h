// The page area's find bar on GTK: the engine's find controller behind a bar that lies below the
// page area (never over the drawn title bar), with the keys src/shell/page_keys.h gives it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kestol::gtk {

class GtkFindBar {
 public:
  // Puts `page_area` above the bar in a box of its own: widget() goes into the window.
  GtkFindBar(WebKitWebView* view, GtkWidget* page_area);
  ~GtkFindBar();
  GtkFindBar(const GtkFindBar&) = delete;
  GtkFindBar& operator=(const GtkFindBar&) = delete;

  GtkWidget* widget() const { return box_; }
  // Shows the bar with its text selected, and finds that text again.
  void open();

 private:
  static void on_changed(GtkEditable*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_found(WebKitFindController*, guint matches, gpointer self);
  static void on_not_found(WebKitFindController*, gpointer self);
  static void on_previous(GtkButton*, gpointer self);
  static void on_next(GtkButton*, gpointer self);
  static void on_close(GtkButton*, gpointer self);
  void search();
  void show_status(unsigned matches);
  void close();

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* box_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* status_ = nullptr;
};

}  // namespace kestol::gtk
