// Find in the page on WebView2: the engine's own find (ICoreWebView2_28) with its find bar kept
// hidden, and a bar of the window's own below the page area, as on Linux: the search ignores
// case and wraps, Enter and F3 go to the next match, Shift with them to the previous one, Escape
// closes the bar, and the bar says how many matches there are.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/com_handler.h"

namespace kestol::win32 {

// The window class of the find bar.
inline constexpr wchar_t FIND_BAR_CLASS[] = L"KestolFindBar";

class PageFind {
 public:
  // The bar is made in `parent`, hidden. `page_placed` gets the page area's bounds each time the
  // bar takes room from the page area or gives it back. Without the engine's find (a runtime
  // older than the interface), nothing is made and the find is not offered.
  PageFind(HWND parent, const ComPtr<ICoreWebView2Controller>& controller,
           const ComPtr<ICoreWebView2>& view, std::function<void(const RECT&)> page_placed);
  ~PageFind();
  PageFind(const PageFind&) = delete;
  PageFind& operator=(const PageFind&) = delete;

  // Whether the engine offers find in the page.
  bool offered() const { return find_ && bar_; }
  // Opens the bar with the keyboard in its search text, all of it selected (the search starts
  // again with a text left from before); false when the engine offers no find.
  bool open();
  // Ends the search and closes the bar; the keyboard goes back to the page.
  void close();
  // The page area's bounds in the window are `area`: the bar lies along its bottom while it is
  // open. The bounds left to the page.
  RECT place(const RECT& area);

 private:
  static LRESULT CALLBACK bar_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK text_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void make_bar(HWND parent);
  bool is_open() const;
  void layout();
  // Starts a search for the bar's text (an empty text ends the search).
  void search();
  void next();
  void previous();
  void show_status();
  // Handles a key pressed in the search text; whether it was the bar's.
  bool key_down(WPARAM virtual_key);

  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2Find> find_;
  ComPtr<ICoreWebView2Environment15> environment_;
  std::function<void(const RECT&)> page_placed_;
  EventRegistrationToken count_token_{};
  // Whether this object still exists, for a search that completes after it went.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The text of the latest search ("" none).
  std::wstring searched_;
  RECT area_{};
  HWND bar_ = nullptr;
  HWND text_ = nullptr;
  HWND status_ = nullptr;
  HWND previous_ = nullptr;
  HWND next_ = nullptr;
  HWND close_ = nullptr;
  WNDPROC text_default_ = nullptr;
  HBRUSH background_ = nullptr;
  HBRUSH border_ = nullptr;
};

}  // namespace kestol::win32
