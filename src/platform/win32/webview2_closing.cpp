#include "platform/win32/webview2_closing.h"

#include <map>
#include <string>

#include "platform/win32/text.h"
#include "shell/page_policy.h"

namespace kestol::win32 {
namespace {

constexpr int LEAVE_BUTTON = 100, STAY_BUTTON = 101;

// The closings whose timer is running, by timer: thread timers carry no data of their own.
std::map<UINT_PTR, PageClosing*>& timers() {
  static std::map<UINT_PTR, PageClosing*> running;
  return running;
}

}  // namespace

PageClosing::PageClosing(HWND window, std::function<void(std::function<void()>)> post)
    : window_(window), post_(std::move(post)) {}

PageClosing::~PageClosing() {
  *alive_ = false;
  stop_timer();
  // The page area goes with the window: nothing the page waits on is left open.
  end_page_dialog(false);
  if (question_) {
    std::unique_ptr<Asked> asked = std::move(question_);
    asked->deferral->Complete();
  }
}

bool PageClosing::close_now(ICoreWebView2* view) {
  if (closing_) return true;
  if (page_dialog_) {
    // The page waits on its dialog and cannot be asked: the dialog is dismissed and the window
    // goes at once.
    closing_ = true;
    end_page_dialog(false);
    gate_.close_requested_during_dialog();
    stop_timer();
    dismiss_question();
    return true;
  }
  const shell::CloseGate::Action action = gate_.close_requested();
  if (action == shell::CloseGate::Action::AskPage && view) {
    // The page is asked by leaving it: its beforeunload handlers run, and may put the question.
    leaving_ = true;
    start_timer();
    if (SUCCEEDED(view->Navigate(LEAVE_ADDRESS))) return false;
  }
  // A second close, or nothing to ask.
  stop_timer();
  dismiss_question();
  closing_ = true;
  return true;
}

void PageClosing::question(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  // Without a deferral the event ends unanswered: the page stays.
  if (FAILED(args->GetDeferral(deferral.out())) || !deferral) return;
  act(gate_.question_shown());
  // A question still waiting (the engine asks once per navigation) is answered as stay.
  if (question_) {
    std::unique_ptr<Asked> earlier = std::move(question_);
    earlier->deferral->Complete();
  }
  question_ = std::make_unique<Asked>(
      Asked{ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args), deferral, nullptr});
  Asked* asked = question_.get();
  auto alive = alive_;
  // Shown from the main loop, never inside the engine's handler.
  post_([this, alive, asked] {
    if (!*alive || question_.get() != asked) return;
    DialogContent content;
    content.title = content.heading = widen(shell::LEAVE_PAGE_TITLE);
    content.text = widen(shell::LEAVE_PAGE_TEXT);
    content.buttons = {{LEAVE_BUTTON, widen(shell::LEAVE_PAGE_LEAVE)},
                       {STAY_BUTTON, widen(shell::LEAVE_PAGE_STAY)}};
    content.default_button = LEAVE_BUTTON;
    content.cancel_button = STAY_BUTTON;
    asked->dialog = DialogWindow::show(window_, content, [this](int pressed) {
      std::unique_ptr<Asked> answered = std::move(question_);
      const bool leave = pressed == LEAVE_BUTTON;
      if (leave) answered->args->Accept();
      answered->deferral->Complete();
      act(gate_.question_answered(leave));
    });
    // No dialog can be shown: the page stays, as when the user says so.
    if (!asked->dialog) {
      std::unique_ptr<Asked> unshown = std::move(question_);
      unshown->deferral->Complete();
      act(gate_.question_answered(false));
    }
  });
}

void PageClosing::page_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args, bool confirm,
                              std::wstring title, std::wstring text) {
  ComPtr<ICoreWebView2Deferral> deferral;
  // Without a deferral the event ends unanswered: the dialog is dismissed.
  if (closing_ || FAILED(args->GetDeferral(deferral.out())) || !deferral) return;
  // The engine holds one dialog of a page at a time; one still waiting is dismissed.
  end_page_dialog(false);
  page_dialog_ = std::make_unique<Asked>(
      Asked{ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args), deferral, nullptr});
  Asked* asked = page_dialog_.get();
  auto alive = alive_;
  post_([this, alive, asked, confirm, title = std::move(title), text = std::move(text)] {
    if (!*alive || page_dialog_.get() != asked) return;
    DialogContent content;
    content.title = title;
    content.text = text;
    content.buttons.push_back({IDOK, widen(shell::SCRIPT_DIALOG_OK)});
    if (confirm) content.buttons.push_back({IDCANCEL, widen(shell::SCRIPT_DIALOG_CANCEL)});
    content.default_button = IDOK;
    content.cancel_button = confirm ? IDCANCEL : IDOK;
    asked->dialog = DialogWindow::show(window_, content,
                                       [this](int pressed) { end_page_dialog(pressed == IDOK); });
    if (!asked->dialog) end_page_dialog(false);
  });
}

void PageClosing::end_page_dialog(bool accepted) {
  if (!page_dialog_) return;
  // Taken first: the page's next dialog may come while this one is answered.
  std::unique_ptr<Asked> asked = std::move(page_dialog_);
  asked->dialog.reset();
  if (accepted) asked->args->Accept();
  asked->deferral->Complete();
}

void PageClosing::left(bool success, const std::wstring& source) {
  if (!leaving_ || !success || source != LEAVE_ADDRESS) return;
  act(gate_.page_agreed());
}

void PageClosing::act(shell::CloseGate::Action action) {
  using Action = shell::CloseGate::Action;
  switch (action) {
    case Action::AskPage:
    case Action::Wait:
      if (gate_.waiting_for_page())
        start_timer();
      else
        stop_timer();
      break;
    case Action::Stay:
      stop_timer();
      leaving_ = false;
      break;
    case Action::CloseNow:
      stop_timer();
      closing_ = true;
      dismiss_question();
      end_page_dialog(false);
      // Closed from the main loop, never inside one of the engine's handlers.
      PostMessageW(window_, WM_CLOSE, 0, 0);
      break;
  }
}

void PageClosing::start_timer() {
  stop_timer();
  timer_ = SetTimer(nullptr, 0, UINT(shell::PAGE_ANSWER_TIMEOUT.count()), &PageClosing::on_timer);
  if (timer_) timers()[timer_] = this;
}

void PageClosing::stop_timer() {
  if (!timer_) return;
  KillTimer(nullptr, timer_);
  timers().erase(timer_);
  timer_ = 0;
}

void CALLBACK PageClosing::on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = timers().find(id);
  if (found == timers().end()) return;
  PageClosing* self = found->second;
  timers().erase(found);
  self->timer_ = 0;
  self->act(self->gate_.answer_timed_out());
}

void PageClosing::dismiss_question() {
  // The user closed again while the question was up: the page is left as they asked.
  if (!question_) return;
  std::unique_ptr<Asked> asked = std::move(question_);
  asked->dialog.reset();
  asked->args->Accept();
  asked->deferral->Complete();
}

}  // namespace kestol::win32
