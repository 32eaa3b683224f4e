/*
 * Builds a find bar under a web view's page area and drives the engine's find controller from it.
 * The constructor packs the page area and a hidden bar into one vertical box, then connects the
 * entry, buttons and keys to search, next, previous and close, and the controller's answers to the
 * status label. Each edit of the entry starts a fresh search; the controller later reports a match
 * count, which show_status turns into text. The destructor disconnects from the controller, which
 * belongs to the view, so no answer reaches a destroyed bar.
 */
#include "platform/gtk/gtk_find_bar.h"

#include <string>

#include "log/log.h"
#include "platform/gtk/gtk_context_menu.h"
#include "shell/page_keys.h"

namespace kestol::gtk {
namespace {

// Matching ignores case, and next or previous wraps past the last match back to the first.
constexpr guint32 FIND_OPTIONS =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

constexpr std::string_view BAR_CSS =
    ".kestol-find-bar { background-color: #F3F0E9; border-top: 1px solid #E8E3D8;"
    " padding: 4px 8px; }";

// Buttons that never take focus leave the keyboard focus in the entry after a click, so the keys
// handled by on_key keep working.
GtkWidget* flat_button(std::string_view label) {
  GtkWidget* button = gtk_button_new_with_label(std::string(label).c_str());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

}  // namespace

GtkFindBar::GtkFindBar(WebKitWebView* view, GtkWidget* page_area)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box_), page_area, TRUE, TRUE, 0);

  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // Keeps the bar hidden when the window shows all its children; only open() shows it.
  gtk_widget_set_no_show_all(bar_, TRUE);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, BAR_CSS.data(), gssize(BAR_CSS.size()), nullptr);
  GtkStyleContext* bar_style = gtk_widget_get_style_context(bar_);
  gtk_style_context_add_class(bar_style, "kestol-find-bar");
  gtk_style_context_add_provider(bar_style, GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so dropping ours here leaves the
  // style in place.
  g_object_unref(style);

  entry_ = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), std::string(shell::FIND_PLACEHOLDER).c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
  status_ = gtk_label_new(nullptr);
  GtkWidget* previous = flat_button(shell::FIND_PREVIOUS_LABEL);
  GtkWidget* next = flat_button(shell::FIND_NEXT_LABEL);
  GtkWidget* close = flat_button(shell::FIND_CLOSE_LABEL);
  gtk_box_pack_start(GTK_BOX(bar_), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), status_, FALSE, FALSE, 6);
  gtk_box_pack_end(GTK_BOX(bar_), close, FALSE, FALSE, 0);
  // With no_show_all on the bar, its parts must be shown one by one; they appear once open() shows
  // the bar.
  for (GtkWidget* part : {entry_, status_, previous, next, close}) gtk_widget_show(part);
  gtk_box_pack_start(GTK_BOX(box_), bar_, FALSE, FALSE, 0);
  gtk_widget_show(box_);

  g_signal_connect(entry_, "changed", G_CALLBACK(on_changed), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(previous, "clicked", G_CALLBACK(on_previous), this);
  g_signal_connect(next, "clicked", G_CALLBACK(on_next), this);
  g_signal_connect(close, "clicked", G_CALLBACK(on_close), this);
  g_signal_connect(finder_, "found-text", G_CALLBACK(on_found), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

GtkFindBar::~GtkFindBar() { g_signal_handlers_disconnect_by_data(finder_, this); }

void GtkFindBar::open() {
  // The entry keeps its text across close, so reopening finds it again; opening an already open
  // bar only refocuses it and keeps the current match.
  const bool was_open = gtk_widget_get_visible(bar_);
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(entry_);  // selects the whole text
  if (!was_open) search();
}

void GtkFindBar::close() {
  // A second close does nothing, so the search ends and focus moves back to the view only once.
  if (!gtk_widget_get_visible(bar_)) return;
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(bar_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  log::debug(PAGE_TARGET, "find: closed");
}

void GtkFindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // An empty entry clears the highlights and the status instead of searching for nothing.
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(status_), "");
    return;
  }
  // The answer comes later, through found-text or failed-to-find-text.
  webkit_find_controller_search(finder_, text, FIND_OPTIONS, shell::FIND_MAX_MATCHES);
}

void GtkFindBar::show_status(unsigned matches) {
  const std::string text(gtk_entry_get_text(GTK_ENTRY(entry_)));
  const std::string status = shell::find_status(text, matches);
  gtk_label_set_text(GTK_LABEL(status_), status.c_str());
  log::debug(PAGE_TARGET, "find: {}: {}", text, status);
}

void GtkFindBar::on_changed(GtkEditable*, gpointer self) {
  static_cast<GtkFindBar*>(self)->search();
}

gboolean GtkFindBar::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkFindBar*>(data);
  const char* name = gdk_keyval_name(event->keyval);
  if (!name) return FALSE;
  const auto action = shell::find_bar_action(
      shell::KeyStroke{name, bool(event->state & GDK_CONTROL_MASK),
                       bool(event->state & GDK_SHIFT_MASK), bool(event->state & GDK_MOD1_MASK)});
  // Keys the bar does not map are left to the entry's own editing; returning TRUE below keeps a
  // mapped key from also reaching the entry.
  if (!action) return FALSE;
  switch (*action) {
    case shell::FindAction::Next: webkit_find_controller_search_next(self->finder_); break;
    case shell::FindAction::Previous: webkit_find_controller_search_previous(self->finder_); break;
    case shell::FindAction::Close: self->close(); break;
  }
  return TRUE;
}

void GtkFindBar::on_found(WebKitFindController*, guint matches, gpointer self) {
  static_cast<GtkFindBar*>(self)->show_status(matches);
}

void GtkFindBar::on_not_found(WebKitFindController*, gpointer self) {
  // A failed search goes through the same status text as a count of zero.
  static_cast<GtkFindBar*>(self)->show_status(0);
}

void GtkFindBar::on_previous(GtkButton*, gpointer self) {
  webkit_find_controller_search_previous(static_cast<GtkFindBar*>(self)->finder_);
}

void GtkFindBar::on_next(GtkButton*, gpointer self) {
  webkit_find_controller_search_next(static_cast<GtkFindBar*>(self)->finder_);
}

void GtkFindBar::on_close(GtkButton*, gpointer self) { static_cast<GtkFindBar*>(self)->close(); }

}  // namespace kestol::gtk
