// Closing one window on GTK: the page is asked first (WebKitGTK runs its beforeunload handlers
// and, when they ask, the user answers the leave-page question), as the close gate decides.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/closing.h"

namespace kestol::gtk {

class GtkClosing {
 public:
  GtkClosing(GtkWidget* window, WebKitWebView* view);
  ~GtkClosing();
  GtkClosing(const GtkClosing&) = delete;
  GtkClosing& operator=(const GtkClosing&) = delete;

  // Called for each close of the window: whether it closes now. When not, the page has been
  // asked, and the window closes itself again once the page or the user agrees.
  bool close_now();

 private:
  static void on_page_closed(WebKitWebView*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_answer(GtkDialog*, gint response, gpointer self);
  static gboolean on_timeout(gpointer self);

  void act(shell::CloseGate::Action action);
  void start_timer();
  void stop_timer();
  // Takes the question down, answering the engine as given.
  void dismiss_question(bool leave);

  GtkWidget* window_;
  WebKitWebView* view_;
  shell::CloseGate gate_;
  bool closing_ = false;
  guint timer_ = 0;
  guint close_source_ = 0;
  GtkWidget* question_ = nullptr;
  WebKitScriptDialog* asked_ = nullptr;
};

}  // namespace kestol::gtk
