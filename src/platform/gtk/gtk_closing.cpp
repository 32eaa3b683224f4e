#include "platform/gtk/gtk_closing.h"

#include <string>

namespace kestol::gtk {

GtkClosing::GtkClosing(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
  g_signal_connect(view_, "close", G_CALLBACK(on_page_closed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

GtkClosing::~GtkClosing() {
  stop_timer();
  if (close_source_) g_source_remove(close_source_);
  g_signal_handlers_disconnect_by_data(view_, this);
  dismiss_question(true);
}

bool GtkClosing::close_now() {
  if (closing_) return true;
  const auto action = gate_.close_requested();
  if (action == shell::CloseGate::Action::CloseNow) {
    dismiss_question(true);
    stop_timer();
    closing_ = true;
    return true;
  }
  act(action);
  return false;
}

void GtkClosing::act(shell::CloseGate::Action action) {
  using Action = shell::CloseGate::Action;
  switch (action) {
    case Action::AskPage:
      start_timer();
      webkit_web_view_try_close(view_);
      break;
    case Action::Wait:
      if (gate_.waiting_for_page())
        start_timer();
      else
        stop_timer();
      break;
    case Action::Stay: stop_timer(); break;
    case Action::CloseNow:
      stop_timer();
      dismiss_question(true);
      closing_ = true;
      // Closed from the main loop, never inside one of the page area's own signal handlers.
      if (!close_source_)
        close_source_ = g_idle_add(
            [](gpointer data) -> gboolean {
              auto* self = static_cast<GtkClosing*>(data);
              self->close_source_ = 0;
              gtk_window_close(GTK_WINDOW(self->window_));
              return G_SOURCE_REMOVE;
            },
            this);
      break;
  }
}

void GtkClosing::start_timer() {
  stop_timer();
  timer_ = g_timeout_add(guint(shell::PAGE_ANSWER_TIMEOUT.count()), on_timeout, this);
}

void GtkClosing::stop_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean GtkClosing::on_timeout(gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  self->timer_ = 0;
  self->act(self->gate_.answer_timed_out());
  return G_SOURCE_REMOVE;
}

void GtkClosing::on_page_closed(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  self->act(self->gate_.page_agreed());
}

gboolean GtkClosing::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;  // the engine's own dialog
  if (self->asked_) self->dismiss_question(false);
  self->asked_ = webkit_script_dialog_ref(dialog);
  self->question_ = gtk_message_dialog_new(
      GTK_WINDOW(self->window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", std::string(shell::LEAVE_PAGE_TITLE).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(self->question_), "%s",
                                           std::string(shell::LEAVE_PAGE_TEXT).c_str());
  gtk_window_set_title(GTK_WINDOW(self->question_), std::string(shell::LEAVE_PAGE_TITLE).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(self->question_), std::string(shell::LEAVE_PAGE_STAY).c_str(),
                         GTK_RESPONSE_CANCEL, std::string(shell::LEAVE_PAGE_LEAVE).c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(self->question_), GTK_RESPONSE_ACCEPT);
  g_signal_connect(self->question_, "response", G_CALLBACK(on_answer), self);
  gtk_widget_show(self->question_);
  gtk_window_present(GTK_WINDOW(self->question_));
  self->act(self->gate_.question_shown());
  return TRUE;
}

void GtkClosing::on_answer(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  self->dismiss_question(leave);
  self->act(self->gate_.question_answered(leave));
}

void GtkClosing::dismiss_question(bool leave) {
  if (question_) {
    g_signal_handlers_disconnect_by_data(question_, this);
    gtk_widget_destroy(question_);
    question_ = nullptr;
  }
  if (asked_) {
    webkit_script_dialog_confirm_set_confirmed(asked_, leave);
    webkit_script_dialog_close(asked_);
    webkit_script_dialog_unref(asked_);
    asked_ = nullptr;
  }
}

}  // namespace kestol::gtk
