// Closing one window on WebView2 as the close gate (shell/closing.h) decides. The engine's
// Close() tears the page down without its beforeunload handlers, so the page is asked by being
// left: the page area goes to about:blank, the page's leave-page question (ScriptDialogOpening,
// BEFOREUNLOAD) comes to the user, and once the page is gone (pagehide and unload ran) the window
// closes. A second close, or a page that never answers, closes it all the same.
//
// The page's own alerts and confirms are put to the user here too, as dialogs that leave the
// window working: a close while one is up dismisses it and closes the window at once (the page
// waits on its dialog and cannot be asked), however many dialogs the page brings in a row.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/com_handler.h"
#include "platform/win32/dialog_window.h"
#include "shell/closing.h"

namespace kestol::win32 {

// The address the page area leaves for when the window closes.
inline constexpr wchar_t LEAVE_ADDRESS[] = L"about:blank";

class PageClosing {
 public:
  // `window` is the top-level window; `post` queues work for the main loop.
  PageClosing(HWND window, std::function<void(std::function<void()>)> post);
  ~PageClosing();
  PageClosing(const PageClosing&) = delete;
  PageClosing& operator=(const PageClosing&) = delete;

  // Called for each close of the window: whether it closes now. When not, `view` has been asked
  // to leave its page, and the window closes itself again once the page or the user agrees.
  bool close_now(ICoreWebView2* view);
  // Whether the page area is leaving its page for the window to close: the navigation to
  // LEAVE_ADDRESS is the window's own.
  bool leaving() const { return leaving_; }
  // The page has asked the user whether it may be left: the question, answered from the main
  // loop (the page waits on the event's deferral meanwhile).
  void question(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  // A top-level navigation ended while leaving: the page is gone when it ended at LEAVE_ADDRESS.
  void left(bool success, const std::wstring& source);
  // The page's alert (or, with `confirm`, its confirm) saying `text`, under the title `title`
  // (the program's name): shown from the main loop while the page waits on the event's deferral,
  // accepted when the user presses OK, dismissed otherwise.
  void page_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args, bool confirm,
                   std::wstring title, std::wstring text);

 private:
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD);
  void act(shell::CloseGate::Action action);
  void start_timer();
  void stop_timer();
  void dismiss_question();
  // Ends the page's dialog, if any: the page gets its answer and goes on.
  void end_page_dialog(bool accepted);

  // A question of the page's that waits on the user.
  struct Asked {
    ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    std::unique_ptr<DialogWindow> dialog;  // once on screen
  };

  HWND window_;
  std::function<void(std::function<void()>)> post_;
  shell::CloseGate gate_;
  bool closing_ = false;
  bool leaving_ = false;
  UINT_PTR timer_ = 0;
  // The leave-page question, and the page's own dialog, while they wait.
  std::unique_ptr<Asked> question_;
  std::unique_ptr<Asked> page_dialog_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestol::win32
