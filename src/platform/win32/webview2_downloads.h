// The downloads of one page area on WebView2: which addresses the window fetches at all, where
// each file goes (a free name in the user's Downloads folder, made before the engine writes, so
// that no file that is there is ever replaced), and the notice that tells the user.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/com_handler.h"

namespace kestol::win32 {

class Win32Window;

inline constexpr std::string_view DOWNLOADS_TARGET = "kestol_downloads";

// The folders a download may go to, best first: the user's Downloads folder as the system knows
// it, else "Downloads" in the profile folder, and the profile folder itself only when neither can
// be had.
std::vector<std::wstring> download_folders();

// Makes the first free name for `name` in `folder` ("name.ext", then "name (1).ext", ...) as an
// empty file: never one that exists, nor one that comes to exist between the look and the
// creation. Nothing when the folder cannot be made or written.
std::optional<std::wstring> reserve_download(const std::wstring& folder, const std::string& name);

// The notice over the bottom of the page area: one line of text, a button that shows the saved
// file in its folder, and one that takes the notice down.
class DownloadNotice {
 public:
  explicit DownloadNotice(HWND parent);
  ~DownloadNotice();
  DownloadNotice(const DownloadNotice&) = delete;
  DownloadNotice& operator=(const DownloadNotice&) = delete;

  // Shows `text`; with `file`, the button that shows it in its folder too.
  void show(const std::string& text, const std::optional<std::wstring>& file);
  // Keeps the notice at the bottom centre of `area` (the page area's bounds in the parent).
  void place(const RECT& area);

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void layout();

  HWND parent_;
  HWND window_ = nullptr;
  HWND text_ = nullptr;
  HWND show_button_ = nullptr;
  HWND close_button_ = nullptr;
  HBRUSH background_ = nullptr;
  RECT area_{};
  std::optional<std::wstring> file_;
};

class PageDownloads {
 public:
  // Takes the page's DownloadStarting (an engine without it has no downloads to take).
  PageDownloads(Win32Window& window, const ComPtr<ICoreWebView2>& view);
  ~PageDownloads();
  PageDownloads(const PageDownloads&) = delete;
  PageDownloads& operator=(const PageDownloads&) = delete;

  void place(const RECT& area) { notice_.place(area); }

 private:
  struct Transfer;
  void starting(ICoreWebView2DownloadStartingEventArgs* args);
  void state_changed(const std::shared_ptr<Transfer>& transfer);

  Win32Window& window_;
  ComPtr<ICoreWebView2_4> view_;
  EventRegistrationToken token_{};
  DownloadNotice notice_;
  std::vector<std::shared_ptr<Transfer>> transfers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestol::win32
