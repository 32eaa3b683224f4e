/*
 * Binds the web view's page keys and Ctrl+scroll to reload, zoom, print and find, and keeps the
 * zoom level in a file between runs. The constructor adds the print style sheet, restores any
 * saved zoom, then connects both handlers with this object as their data. The destructor
 * disconnects by that same data, so no handler runs on a destroyed object. Every zoom change from
 * either handler passes through zoom_to, which applies it, logs it and saves it.
 */
#include "platform/gtk/gtk_page_keys.h"

#include <glib/gstdio.h>

#include "log/log.h"
#include "platform/gtk/gtk_context_menu.h"
#include "shell/page_keys.h"

namespace kestol::gtk {

GtkPageKeys::GtkPageKeys(GtkWidget* window, WebKitWebView* view, std::string zoom_file,
                         GtkFindBar* find_bar)
    : window_(window), view_(view), zoom_file_(std::move(zoom_file)), find_bar_(find_bar) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // Injected at user level into the top frame only; the local reference is dropped once the
  // content manager has the sheet.
  WebKitUserStyleSheet* print = webkit_user_style_sheet_new(
      std::string(shell::PRINT_STYLE).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, print);
  webkit_user_style_sheet_unref(print);

  if (!zoom_file_.empty()) {
    gchar* text = nullptr;
    gsize length = 0;
    // A missing or unreadable file leaves the view's own zoom unchanged, with no error reported.
    if (g_file_get_contents(zoom_file_.c_str(), &text, &length, nullptr)) {
      webkit_web_view_set_zoom_level(view_, shell::read_zoom(std::string_view(text, length)));
      g_free(text);
    }
  }
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
}

GtkPageKeys::~GtkPageKeys() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

void GtkPageKeys::zoom_to(double level) {
  webkit_web_view_set_zoom_level(view_, level);
  log::debug(PAGE_TARGET, "zoom: {}", level);
  if (zoom_file_.empty()) return;
  // The folder is made first, readable only by its owner, so the first save works even where no
  // folder exists yet.
  g_autofree char* folder = g_path_get_dirname(zoom_file_.c_str());
  g_mkdir_with_parents(folder, 0700);
  const std::string text = shell::write_zoom(level);
  // Written whole beside the old file and moved over it: a crash never leaves half a file.
  g_file_set_contents(zoom_file_.c_str(), text.c_str(), gssize(text.size()), nullptr);
}

gboolean GtkPageKeys::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkPageKeys*>(data);
  const char* name = gdk_keyval_name(event->keyval);
  if (!name) return FALSE;
  const auto action = shell::page_action(
      shell::KeyStroke{name, bool(event->state & GDK_CONTROL_MASK),
                       bool(event->state & GDK_SHIFT_MASK), bool(event->state & GDK_MOD1_MASK)});
  // FALSE passes keys that are not page actions on to the page; a handled action returns TRUE and
  // stops the key.
  if (!action) return FALSE;
  const double zoom = webkit_web_view_get_zoom_level(self->view_);
  switch (*action) {
    case shell::PageAction::Reload: webkit_web_view_reload(self->view_); break;
    case shell::PageAction::ZoomIn: self->zoom_to(shell::step_zoom(zoom, 1)); break;
    case shell::PageAction::ZoomOut: self->zoom_to(shell::step_zoom(zoom, -1)); break;
    case shell::PageAction::ZoomReset: self->zoom_to(1.0); break;
    case shell::PageAction::Print: {
      WebKitPrintOperation* print = webkit_print_operation_new(self->view_);
      webkit_print_operation_run_dialog(print, GTK_WINDOW(self->window_));
      g_object_unref(print);
      break;
    }
    case shell::PageAction::Find:
      if (self->find_bar_) self->find_bar_->open();
      break;
  }
  return TRUE;
}

gboolean GtkPageKeys::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkPageKeys*>(data);
  // Without Ctrl the scroll goes to the page; with Ctrl it is always consumed, even when no step
  // results.
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  int steps = 0;
  if (event->direction == GDK_SCROLL_UP) steps = 1;
  if (event->direction == GDK_SCROLL_DOWN) steps = -1;
  if (event->direction == GDK_SCROLL_SMOOTH)
    steps = event->delta_y < 0 ? 1 : event->delta_y > 0 ? -1 : 0;
  if (steps != 0)
    self->zoom_to(shell::step_zoom(webkit_web_view_get_zoom_level(self->view_), steps));
  return TRUE;
}

}  // namespace kestol::gtk
