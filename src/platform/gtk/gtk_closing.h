// Closing one window on GTK: the page is asked first (WebKitGTK runs its beforeunload handlers
// and, when they ask, the user answers the leave-page question), as the close gate decides. The
// page's other dialogs (alert, confirm, prompt) are shown here too, in windows of the program's
// own that name the program: while one is up the window still closes, at once.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/closing.h"
#include "shell/window.h"

namespace kestol::gtk {

class GtkClosing {
 public:
  // `description` is the window's own, which outlives this object.
  GtkClosing(GtkWidget* window, WebKitWebView* view, const shell::WindowDescription& description);
  ~GtkClosing();
  GtkClosing(const GtkClosing&) = delete;
  GtkClosing& operator=(const GtkClosing&) = delete;

  // Called for each close of the window: whether it closes now. When not, the page has been
  // asked, and the window closes itself again once the page or the user agrees.
  bool close_now();
  // Whether the page waits on one of its dialogs: it answers nothing else until it is closed.
  bool page_dialog_up() const { return page_asked_ != nullptr; }

 private:
  static void on_page_closed(WebKitWebView*, gpointer self);
  static void on_close_checked(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_answer(GtkDialog*, gint response, gpointer self);
  static void on_page_dialog_answer(GtkDialog*, gint response, gpointer self);
  // Puts an alert, confirm or prompt of the page to the user, or dismisses it unseen.
  void page_dialog(WebKitScriptDialog* dialog);
  // Takes the page's dialog down, answering the engine: OK (with the prompt's text) or cancel.
  void dismiss_page_dialog(bool accepted);
  static gboolean on_timeout(gpointer self);

  void act(shell::CloseGate::Action action);
  void start_timer();
  void stop_timer();
  // Takes the question down, answering the engine as given.
  void dismiss_question(bool leave);

  GtkWidget* window_;
  WebKitWebView* view_;
  const shell::WindowDescription& description_;
  shell::CloseGate gate_;
  bool closing_ = false;
  guint timer_ = 0;
  guint close_source_ = 0;
  // The engine reported the page closed while it was being asked, and the web process has not
  // yet said that it handled the request before; cancelled when this object goes.
  GCancellable* close_check_ = nullptr;
  // The engine reported the page closed before the page's leave-page question came: the engine
  // will not report it again once the user has answered.
  bool engine_closed_page_ = false;
  // The page's leave-page question came since the page was last asked.
  bool question_came_ = false;
  GtkWidget* question_ = nullptr;
  WebKitScriptDialog* asked_ = nullptr;
  // The page's alert, confirm or prompt being shown, and its text field (a prompt's).
  GtkWidget* page_dialog_ = nullptr;
  GtkWidget* page_entry_ = nullptr;
  WebKitScriptDialog* page_asked_ = nullptr;
};

}  // namespace kestol::gtk
