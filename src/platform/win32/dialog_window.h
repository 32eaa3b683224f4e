// A question of the program's own that leaves its window working: a dialog owned by the window
// (it stays above it), which neither disables the window nor runs a loop of its own, so the
// window can still be closed, moved or minimised while it is up.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestol::win32 {

struct DialogButton {
  int id = 0;
  std::wstring label;
};

struct DialogContent {
  std::wstring title;    // the dialog's own title
  std::wstring heading;  // a line above the text, if any
  std::wstring text;
  std::vector<DialogButton> buttons;  // left to right
  int default_button = 0;             // the one Enter presses
  int cancel_button = 0;              // the answer to Escape and to the dialog's own close box
};

class DialogWindow {
 public:
  // Shows the dialog over `owner`. `answered` gets the id of the button the user chose, once,
  // unless the dialog is destroyed first; it may destroy the dialog itself.
  static std::unique_ptr<DialogWindow> show(HWND owner, const DialogContent& content,
                                            std::function<void(int)> answered);
  // Takes the dialog down without an answer.
  ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  HWND handle() const { return window_; }

 private:
  DialogWindow() = default;
  static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void lay_out(const DialogContent& content);

  HWND owner_ = nullptr;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HFONT heading_font_ = nullptr;
  std::function<void(int)> answered_;
  std::vector<int> ids_;  // the buttons'
  int cancel_ = 0;
};

// The main loop's share of the open dialogs: Tab, Enter and Escape in one of them. True when the
// message was the dialog's.
bool dialog_message(MSG& message);

}  // namespace kestol::win32
