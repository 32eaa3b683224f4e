// The page area's keys on WebView2 (reload, zoom, print, find), its zoom kept between runs in steps
// and bounds, the context menu trimmed to what edits and copies, and the answers to the page's
// permission requests: what src/shell/ decides, carried out on the engine's events.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/com_handler.h"
#include "shell/page_keys.h"

namespace kestol::win32 {

inline constexpr std::string_view KEYS_TARGET = "kestol_page_keys";

// A key of the engine's AcceleratorKeyPressed (a virtual-key code, with the modifiers held) as
// the page keys name it; nothing for a key they never use.
std::optional<shell::KeyStroke> key_stroke(UINT virtual_key, bool control, bool shift, bool alt);

// The file that keeps the zoom of the program `identifier` between runs, beside its placement
// file in the roaming application data; empty when that folder is unknown.
std::wstring zoom_file(std::string_view identifier);

class PageKeys {
 public:
  // `zoom_file` keeps the zoom between runs; empty: it is not kept. `find` opens find in the
  // page for Ctrl+F: false when the engine offers none.
  PageKeys(const ComPtr<ICoreWebView2Controller>& controller, const ComPtr<ICoreWebView2>& view,
           std::wstring zoom_file, std::function<bool()> find);
  ~PageKeys();
  PageKeys(const PageKeys&) = delete;
  PageKeys& operator=(const PageKeys&) = delete;

 private:
  void key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void zoom_changed();
  void zoom_to(double level);

  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::wstring zoom_file_;
  std::function<bool()> find_;
  double zoom_ = 1.0;
  EventRegistrationToken key_token_{};
  EventRegistrationToken zoom_token_{};
};

// Trims the engine's context menu to what edits and copies (no menu where nothing is left, as on
// the drawn title bar). Without the engine's ContextMenuRequested, its menu stays off.
void trim_context_menus(const ComPtr<ICoreWebView2>& view);

// Answers the page's permission requests without a prompt, as the page permissions decide, each
// with a debug record. Requests of embedded frames are taken on the frames' own event, which the
// engine raises first.
void answer_permissions(const ComPtr<ICoreWebView2>& view, std::string web_origin);

}  // namespace kestol::win32
