/*
 * Carries one window's close through the shared close gate. Each close request goes to the gate,
 * and act carries out the action it answers: it asks the page, starts or stops the answer timer,
 * or schedules the real close. The engine answers through the view's "close" signal or a
 * before-unload script dialog, and both go back to the gate, as does the user's answer to the
 * leave-page question. The engine may report the page closed before the question arrives, so a
 * round-trip message to the web process settles that order. The page's other script dialogs are
 * shown as windows that are not modal, and they are cancelled when the window closes.
 */
#include "platform/gtk/gtk_closing.h"

#include <string>

#include "platform/gtk/web_process_messages.h"
#include "shell/page_policy.h"
#include "url/url.h"

namespace kestol::gtk {

GtkClosing::GtkClosing(GtkWidget* window, WebKitWebView* view,
                       const shell::WindowDescription& description)
    : window_(window), view_(view), description_(description) {
  g_signal_connect(view_, "close", G_CALLBACK(on_page_closed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

GtkClosing::~GtkClosing() {
  // Cancelled first, so the pending check's callback sees G_IO_ERROR_CANCELLED and returns before
  // it touches this object, which is being freed.
  if (close_check_) {
    g_cancellable_cancel(close_check_);
    g_object_unref(close_check_);
  }
  stop_timer();
  // The scheduled idle close is dropped, so it cannot call gtk_window_close through a freed
  // object.
  if (close_source_) g_source_remove(close_source_);
  g_signal_handlers_disconnect_by_data(view_, this);
  // An open question is answered leave and a page dialog is answered cancel, so the engine is not
  // left waiting on dialogs whose widgets go now.
  dismiss_question(true);
  dismiss_page_dialog(false);
}

bool GtkClosing::close_now() {
  // Once closing_ is set, the close that act schedules passes straight through here.
  if (closing_) return true;
  // A page waiting on its dialog answers nothing else, so before-unload cannot run. The dialog is
  // cancelled, the gate is told, and the window closes without asking the page.
  if (page_asked_) {
    dismiss_page_dialog(false);
    gate_.close_requested_during_dialog();
    stop_timer();
    dismiss_question(true);
    closing_ = true;
    return true;
  }
  const auto action = gate_.close_requested();
  if (action == shell::CloseGate::Action::CloseNow) {
    dismiss_question(true);
    stop_timer();
    closing_ = true;
    return true;
  }
  // AskPage, Wait or Stay keep the window open for now. The window closes itself again later
  // through act's CloseNow.
  act(action);
  return false;
}

void GtkClosing::act(shell::CloseGate::Action action) {
  using Action = shell::CloseGate::Action;
  switch (action) {
    // try_close runs the page's before-unload handlers. The answer comes as "close"
    // (on_page_closed) or as a before-unload script dialog (on_script_dialog), and the timer
    // covers the case where neither arrives.
    case Action::AskPage:
      engine_closed_page_ = false;
      question_came_ = false;
      start_timer();
      webkit_web_view_try_close(view_);
      break;
    case Action::Wait:
      // The timer runs only while the gate still waits on the page.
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
              // Zeroed first because the source ends with G_SOURCE_REMOVE, so the destructor must
              // not remove this id again.
              self->close_source_ = 0;
              gtk_window_close(GTK_WINDOW(self->window_));
              return G_SOURCE_REMOVE;
            },
            this);
      break;
  }
}

void GtkClosing::start_timer() {
  // Restarting replaces any running timer, so at most one is pending.
  stop_timer();
  timer_ = g_timeout_add(guint(shell::PAGE_ANSWER_TIMEOUT.count()), on_timeout, this);
}

void GtkClosing::stop_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean GtkClosing::on_timeout(gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  // Zeroed because returning G_SOURCE_REMOVE ends the source; stop_timer would otherwise remove an
  // id that is gone.
  self->timer_ = 0;
  self->act(self->gate_.answer_timed_out());
  return G_SOURCE_REMOVE;
}

void GtkClosing::on_page_closed(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  // When the gate is not waiting on the page, or the question has already come, the report counts
  // as the page's agreement at once.
  if (!self->gate_.waiting_for_page() || self->question_came_) {
    self->act(self->gate_.page_agreed());
    return;
  }
  // The engine reports the page closed once its handlers agreed, but also when they have not
  // answered within a few dozen milliseconds, as on a busy machine: the leave-page question may
  // still be on its way. It has come by the time the web process answers a message sent now.
  if (self->close_check_) return;
  // At most one check runs at a time; a second report while it runs returns just above.
  self->close_check_ = g_cancellable_new();
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(CLOSE_CHECK_MESSAGE, nullptr),
                                       self->close_check_, on_close_checked, self);
}

void GtkClosing::on_close_checked(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply) g_object_unref(reply);
  // Only the destructor cancels, so nothing after this may touch self.
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (cancelled) return;
  // Any other failure: the web process has gone, and the page with it.
  auto* self = static_cast<GtkClosing*>(data);
  g_clear_object(&self->close_check_);
  // The user's answer decides. engine_closed_page_ lets on_answer treat a leave as the page's
  // agreement.
  if (self->question_) {
    self->engine_closed_page_ = true;
    return;
  }
  self->act(self->gate_.page_agreed());
}

gboolean GtkClosing::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  // Any dialog other than the leave-page question goes to page_dialog. Returning TRUE keeps the
  // engine from showing a dialog of its own.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    self->page_dialog(dialog);
    return TRUE;
  }
  self->question_came_ = true;
  // A new question replaces an old one, which is answered stay.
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
  // Enter means leave.
  gtk_dialog_set_default_response(GTK_DIALOG(self->question_), GTK_RESPONSE_ACCEPT);
  g_signal_connect(self->question_, "response", G_CALLBACK(on_answer), self);
  gtk_widget_show(self->question_);
  gtk_window_present(GTK_WINDOW(self->question_));
  self->act(self->gate_.question_shown());
  return TRUE;
}

void GtkClosing::page_dialog(WebKitScriptDialog* dialog) {
  // Returning without keeping the dialog answers it at once: OK for an alert, cancel otherwise.
  if (closing_ || page_asked_) return;
  const char* shown = webkit_web_view_get_uri(view_);
  auto address = url::Url::parse(shown ? shown : "");
  // A dialog is shown only for an address the window's top-level scopes allow. An empty or
  // unparsable address returns here, which dismisses the dialog.
  if (!address || !shell::may_show_script_dialog(description_.top_level_scopes, *address)) return;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Held until dismiss_page_dialog closes it; page_dialog_up() reads this pointer.
  page_asked_ = webkit_script_dialog_ref(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  page_dialog_ = gtk_message_dialog_new(
      GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", message ? message : "");
  // Titled with the program window's title, not the page's.
  gtk_window_set_title(GTK_WINDOW(page_dialog_), gtk_window_get_title(GTK_WINDOW(window_)));
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(page_dialog_),
                          std::string(shell::SCRIPT_DIALOG_CANCEL).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(page_dialog_), std::string(shell::SCRIPT_DIALOG_OK).c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(page_dialog_), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    page_entry_ = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(page_entry_), text ? text : "");
    // Enter in the field answers OK, the default response.
    gtk_entry_set_activates_default(GTK_ENTRY(page_entry_), TRUE);
    gtk_container_add(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(page_dialog_))),
        page_entry_);
    gtk_widget_show(page_entry_);
  }
  // Not modal: the window's own close (and its drawn close button) must reach it meanwhile.
  g_signal_connect(page_dialog_, "response", G_CALLBACK(on_page_dialog_answer), this);
  gtk_widget_show(page_dialog_);
  gtk_window_present(GTK_WINDOW(page_dialog_));
}

// Any response but OK, including closing the dialog's window, answers cancel.
void GtkClosing::on_page_dialog_answer(GtkDialog*, gint response, gpointer data) {
  static_cast<GtkClosing*>(data)->dismiss_page_dialog(response == GTK_RESPONSE_OK);
}

void GtkClosing::dismiss_page_dialog(bool accepted) {
  if (page_dialog_) {
    g_signal_handlers_disconnect_by_data(page_dialog_, this);
    // An alert needs nothing set, because closing it is its only answer.
    if (page_asked_ && accepted) {
      if (webkit_script_dialog_get_dialog_type(page_asked_) == WEBKIT_SCRIPT_DIALOG_PROMPT &&
          page_entry_)
        webkit_script_dialog_prompt_set_text(page_asked_,
                                             gtk_entry_get_text(GTK_ENTRY(page_entry_)));
      else if (webkit_script_dialog_get_dialog_type(page_asked_) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(page_asked_, TRUE);
    }
    gtk_widget_destroy(page_dialog_);
    page_dialog_ = nullptr;
    page_entry_ = nullptr;
  }
  // Closing the engine's dialog hands the answer to the engine, whether or not a widget was shown.
  if (page_asked_) {
    webkit_script_dialog_close(page_asked_);
    webkit_script_dialog_unref(page_asked_);
    page_asked_ = nullptr;
  }
}

void GtkClosing::on_answer(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<GtkClosing*>(data);
  // Any response but Leave, including closing the question's window, counts as stay.
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  self->dismiss_question(leave);
  self->act(self->gate_.question_answered(leave));
  // The engine already reported the page closed and will not report it again, so its agreement is
  // replayed here.
  if (leave && self->engine_closed_page_) self->act(self->gate_.page_agreed());
}

void GtkClosing::dismiss_question(bool leave) {
  if (question_) {
    g_signal_handlers_disconnect_by_data(question_, this);
    gtk_widget_destroy(question_);
    question_ = nullptr;
  }
  if (asked_) {
    // The answer is set before close, which hands it to the engine.
    webkit_script_dialog_confirm_set_confirmed(asked_, leave);
    webkit_script_dialog_close(asked_);
    webkit_script_dialog_unref(asked_);
    asked_ = nullptr;
  }
}

}  // namespace kestol::gtk
