// A shell window on Win32: a top-level window without the system title bar that keeps the
// system's resize borders and shadow, holding the page area (webview2_page.h) once it exists.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "shell/backend.h"
#include "shell/window.h"

namespace kestol::win32 {

// Registers the window class `name` for a child window of the program's own (the arrow as its
// cursor, its drawing its procedure's); answers whether it is registered.
bool register_child_class(const wchar_t* name, WNDPROC procedure);

class PageArea;

class Win32Window final : public shell::Window, public std::enable_shared_from_this<Win32Window> {
 public:
  // Creates the window, hidden until show_when_created() or show(): `inner_size` and
  // `min_inner_size` are logical pixels at the scale of the monitor it opens on; `centred`
  // centres it in that monitor's work area.
  static shell::Result<std::shared_ptr<Win32Window>> create(shell::BackendHost& host,
                                                            shell::WindowDescription description);
  ~Win32Window() override;

  HWND handle() const { return window_; }
  const shell::WindowDescription& description() const { return description_; }
  shell::BackendHost& host() const { return host_; }
  void attach_page(std::unique_ptr<PageArea> page);
  PageArea* page() const { return page_.get(); }
  bool destroyed() const { return destroyed_; }
  // Shows the window for the first time, where the services have placed it by now (maximised if
  // one of them maximised it meanwhile), and gives it the keyboard.
  void show_when_created();
  // Starts a system resize from the border `edge` (an HT* value of the frame) for a press that
  // the page area reported there.
  shell::Result<> start_resizing(LRESULT edge);

  const std::string& label() const override { return description_.label; }

  shell::Result<> show() override;
  shell::Result<> set_focus() override;
  shell::Result<> minimize() override;
  shell::Result<> unminimize() override;
  shell::Result<> maximize() override;
  shell::Result<> unmaximize() override;
  shell::Result<> close() override;
  shell::Result<> start_dragging() override;
  shell::Result<> set_fullscreen(bool fullscreen) override;
  shell::Result<> set_inner_size(shell::PhysicalSize size) override;
  shell::Result<> set_outer_position(shell::PhysicalPosition position) override;

  shell::Result<bool> is_maximized() const override;
  shell::Result<bool> is_minimized() const override;
  shell::Result<bool> is_fullscreen() const override;
  shell::Result<bool> is_resizable() const override;
  shell::Result<bool> is_maximizable() const override;
  shell::Result<shell::PhysicalSize> inner_size() const override;
  shell::Result<shell::PhysicalPosition> outer_position() const override;
  shell::Result<std::vector<shell::Monitor>> monitors() const override;

  // How wide the band along the window's edges is that resizes it, in physical pixels.
  int resize_border() const;

 private:
  Win32Window(shell::BackendHost& host, shell::WindowDescription description);
  shell::Result<> alive() const;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT hit_test(POINT screen_point) const;
  void deliver(shell::WindowEvent::Kind kind);
  void fit_page();
  UINT dpi() const;

  shell::BackendHost& host_;
  shell::WindowDescription description_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  std::unique_ptr<PageArea> page_;
  bool destroyed_ = false;
  // Until the first show, a maximise is remembered and shown with the window.
  bool shown_ = false;
  bool show_maximized_ = false;
  // The style and placement to go back to when full screen ends.
  bool fullscreen_ = false;
  LONG_PTR windowed_style_ = 0;
  WINDOWPLACEMENT windowed_placement_{};
  shell::PhysicalPosition last_position_{};
  shell::PhysicalSize last_size_{};
};

}  // namespace kestol::win32
