#include "platform/win32/webview2_closing.h"

#include <commctrl.h>

#include <map>
#include <string>

#include "platform/win32/text.h"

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
}

bool PageClosing::close_now(ICoreWebView2* view) {
  if (closing_) return true;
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
  auto keep = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
  auto alive = alive_;
  // The question runs from the main loop: a modal loop inside the engine's handler is not
  // allowed.
  post_([this, alive, keep, deferral] {
    if (!*alive) {
      deferral->Complete();
      return;
    }
    const std::wstring title = widen(shell::LEAVE_PAGE_TITLE);
    const std::wstring text = widen(shell::LEAVE_PAGE_TEXT);
    const std::wstring leave_label = widen(shell::LEAVE_PAGE_LEAVE);
    const std::wstring stay_label = widen(shell::LEAVE_PAGE_STAY);
    const TASKDIALOG_BUTTON buttons[] = {{LEAVE_BUTTON, leave_label.c_str()},
                                         {STAY_BUTTON, stay_label.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = window_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainInstruction = title.c_str();
    config.pszContent = text.c_str();
    config.cButtons = UINT(std::size(buttons));
    config.pButtons = buttons;
    config.nDefaultButton = LEAVE_BUTTON;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
    config.pfCallback = [](HWND dialog, UINT notification, WPARAM, LPARAM,
                           LONG_PTR data) -> HRESULT {
      auto* self = reinterpret_cast<PageClosing*>(data);
      if (notification == TDN_CREATED) self->question_ = dialog;
      if (notification == TDN_DESTROYED && self->question_ == dialog) self->question_ = nullptr;
      return S_OK;
    };
    int pressed = 0;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) pressed = STAY_BUTTON;
    // The window may have closed meanwhile (a second close).
    if (!*alive) {
      deferral->Complete();
      return;
    }
    question_ = nullptr;
    const bool leave = pressed == LEAVE_BUTTON;
    if (leave) keep->Accept();
    deferral->Complete();
    act(gate_.question_answered(leave));
  });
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
      dismiss_question();
      closing_ = true;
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
  if (question_) PostMessageW(question_, TDM_CLICK_BUTTON, LEAVE_BUTTON, 0);
}

}  // namespace kestol::win32
