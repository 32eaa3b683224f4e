#include "platform/win32/win32_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <cmath>
#include <optional>

#include "platform/win32/text.h"
#include "platform/win32/webview2_page.h"

namespace kestol::win32 {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"KestolWindow";
// The application icon group in the executable's resources.
constexpr WORD APP_ICON = 32512;
// The resize band along the edges of a window without the system title bar, in logical pixels.
constexpr int RESIZE_BORDER = 6;

shell::Error window_gone() { return shell::Error{"the window has been closed"}; }

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 96, y = 96;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return 96;
  return x;
}

int scaled(double logical, UINT dpi) { return int(std::lround(logical * dpi / 96.0)); }

// A monitor's whole area and its work area (without the taskbar and docked bars), when the
// system can say.
std::optional<MONITORINFO> monitor_info(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return info;
}

bool register_class() {
  static bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hIcon = static_cast<HICON>(LoadImageW(type.hInstance, MAKEINTRESOURCEW(APP_ICON),
                                               IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    type.hIconSm = static_cast<HICON>(LoadImageW(type.hInstance, MAKEINTRESOURCEW(APP_ICON),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    type.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&type) != 0;
  }();
  return registered;
}

// What the system frame adds around the inner size of a decorated window.
RECT frame_of(DWORD style, UINT dpi) {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  return frame;
}

}  // namespace

bool register_child_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.lpszClassName = name;
  return RegisterClassExW(&type) != 0;
}

Win32Window::Win32Window(shell::BackendHost& host, shell::WindowDescription description)
    : host_(host), description_(std::move(description)) {}

Win32Window::~Win32Window() {
  page_.reset();
  if (window_ && !destroyed_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (background_) DeleteObject(background_);
}

shell::Result<std::shared_ptr<Win32Window>> Win32Window::create(
    shell::BackendHost& host, shell::WindowDescription description) {
  if (!register_class()) return shell::fail("the window class: " + os_error_text(GetLastError()));
  std::shared_ptr<Win32Window> self(new Win32Window(host, std::move(description)));
  const shell::WindowDescription& d = self->description_;
  if (d.background)
    self->background_ =
        CreateSolidBrush(RGB(d.background->red, d.background->green, d.background->blue));

  // Sizes are logical at the scale of the monitor the window opens on: the primary one.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  UINT dpi = monitor_dpi(monitor);
  DWORD style = WS_OVERLAPPEDWINDOW;
  int width = scaled(d.inner_size.width, dpi), height = scaled(d.inner_size.height, dpi);
  if (d.decorations) {
    RECT frame = frame_of(style, dpi);
    width += frame.right - frame.left;
    height += frame.bottom - frame.top;
  }
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (d.centred) {
    const RECT& work = info.rcWork;
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  HWND window =
      CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, widen(d.title).c_str(), style, x, y, width,
                      height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return shell::fail("the window: " + os_error_text(GetLastError()));
  self->window_ = window;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::procedure));
  if (!d.decorations) {
    // The frame's shadow stays with the system when the client area covers the whole window.
    MARGINS shadow{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(window, &shadow);
  }
  // Make the system ask for the client area again, now that this window answers it.
  SetWindowPos(window, nullptr, x, y, width, height,
               SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE | (d.centred ? 0 : SWP_NOMOVE));
  return self;
}

void Win32Window::show_when_created() {
  if (destroyed_ || shown_) return;
  shown_ = true;
  ShowWindow(window_, show_maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
}

void Win32Window::attach_page(std::unique_ptr<PageArea> page) {
  page_ = std::move(page);
  fit_page();
  if (GetFocus() == window_) page_->take_focus();
}

UINT Win32Window::dpi() const {
  UINT value = window_ ? GetDpiForWindow(window_) : 96;
  return value ? value : 96;
}

int Win32Window::resize_border() const { return scaled(RESIZE_BORDER, dpi()); }

shell::Result<> Win32Window::alive() const {
  if (destroyed_ || !window_) return std::unexpected(window_gone());
  return {};
}

// ---- Window commands and queries -------------------------------------------------------------

shell::Result<> Win32Window::show() {
  if (auto ok = alive(); !ok) return ok;
  if (!shown_) {
    show_when_created();
    return {};
  }
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  return {};
}

shell::Result<> Win32Window::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  SetForegroundWindow(window_);
  SetFocus(window_);
  return {};
}

shell::Result<> Win32Window::minimize() {
  if (auto ok = alive(); !ok) return ok;
  ShowWindow(window_, SW_MINIMIZE);
  return {};
}

shell::Result<> Win32Window::unminimize() {
  if (auto ok = alive(); !ok) return ok;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

shell::Result<> Win32Window::maximize() {
  if (auto ok = alive(); !ok) return ok;
  if (!shown_) {
    show_maximized_ = true;
    return {};
  }
  ShowWindow(window_, SW_MAXIMIZE);
  return {};
}

shell::Result<> Win32Window::unmaximize() {
  if (auto ok = alive(); !ok) return ok;
  show_maximized_ = false;
  if (IsZoomed(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

shell::Result<> Win32Window::close() {
  if (auto ok = alive(); !ok) return ok;
  // Closing from inside a page's own call must not pull the page area away under it: the close
  // runs from the message loop, as the system's close action does.
  if (!PostMessageW(window_, WM_CLOSE, 0, 0)) return shell::fail(os_error_text(GetLastError()));
  return {};
}

shell::Result<> Win32Window::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  if (!(GetKeyState(VK_LBUTTON) & 0x8000)) return shell::fail("no mouse button is pressed");
  POINT cursor{};
  GetCursorPos(&cursor);
  // The page area holds the mouse; the system move starts from the frame as from a title bar.
  ReleaseCapture();
  PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

shell::Result<> Win32Window::start_resizing(LRESULT edge) {
  if (auto ok = alive(); !ok) return ok;
  if (edge < HTLEFT || edge > HTBOTTOMRIGHT || IsZoomed(window_) || fullscreen_)
    return shell::fail("the window is not resizable from there");
  if (!(GetKeyState(VK_LBUTTON) & 0x8000)) return shell::fail("no mouse button is pressed");
  POINT cursor{};
  GetCursorPos(&cursor);
  ReleaseCapture();
  PostMessageW(window_, WM_NCLBUTTONDOWN, WPARAM(edge), MAKELPARAM(cursor.x, cursor.y));
  return {};
}

shell::Result<> Win32Window::set_fullscreen(bool fullscreen) {
  if (auto ok = alive(); !ok) return ok;
  if (fullscreen == fullscreen_) return {};
  if (fullscreen) {
    windowed_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
    windowed_placement_.length = sizeof windowed_placement_;
    GetWindowPlacement(window_, &windowed_placement_);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info);
    fullscreen_ = true;
    SetWindowLongPtrW(window_, GWL_STYLE, windowed_style_ & ~(WS_CAPTION | WS_THICKFRAME));
    const RECT& area = info.rcMonitor;
    SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    fullscreen_ = false;
    SetWindowLongPtrW(window_, GWL_STYLE, windowed_style_);
    SetWindowPlacement(window_, &windowed_placement_);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  return {};
}

shell::Result<> Win32Window::set_inner_size(shell::PhysicalSize size) {
  if (auto ok = alive(); !ok) return ok;
  int width = int(size.width), height = int(size.height);
  if (description_.decorations) {
    RECT frame = frame_of(DWORD(GetWindowLongPtrW(window_, GWL_STYLE)), dpi());
    width += frame.right - frame.left;
    height += frame.bottom - frame.top;
  }
  if (!SetWindowPos(window_, nullptr, 0, 0, width, height,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return shell::fail(os_error_text(GetLastError()));
  return {};
}

shell::Result<> Win32Window::set_outer_position(shell::PhysicalPosition position) {
  if (auto ok = alive(); !ok) return ok;
  if (!SetWindowPos(window_, nullptr, position.x, position.y, 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return shell::fail(os_error_text(GetLastError()));
  return {};
}

shell::Result<bool> Win32Window::is_maximized() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return IsZoomed(window_) != FALSE || (!shown_ && show_maximized_);
}

shell::Result<bool> Win32Window::is_minimized() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return IsIconic(window_) != FALSE;
}

shell::Result<bool> Win32Window::is_fullscreen() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return fullscreen_;
}

shell::Result<bool> Win32Window::is_resizable() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return (GetWindowLongPtrW(window_, GWL_STYLE) & WS_THICKFRAME) != 0 || fullscreen_;
}

shell::Result<bool> Win32Window::is_maximizable() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return (GetWindowLongPtrW(window_, GWL_STYLE) & WS_MAXIMIZEBOX) != 0;
}

shell::Result<shell::PhysicalSize> Win32Window::inner_size() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  RECT client{};
  if (!GetClientRect(window_, &client)) return shell::fail(os_error_text(GetLastError()));
  return shell::PhysicalSize{uint32_t(client.right - client.left),
                             uint32_t(client.bottom - client.top)};
}

shell::Result<shell::PhysicalPosition> Win32Window::outer_position() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  RECT frame{};
  if (!GetWindowRect(window_, &frame)) return shell::fail(os_error_text(GetLastError()));
  return shell::PhysicalPosition{frame.left, frame.top};
}

shell::Result<std::vector<shell::Monitor>> Win32Window::monitors() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::vector<shell::Monitor> all;
  auto collect = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    const RECT& area = info.rcMonitor;
    const RECT& work = info.rcWork;  // without the taskbar and docked bars
    reinterpret_cast<std::vector<shell::Monitor>*>(data)->push_back(
        shell::Monitor{{area.left, area.top},
                       {uint32_t(area.right - area.left), uint32_t(area.bottom - area.top)},
                       monitor_dpi(monitor) / 96.0,
                       {work.left, work.top},
                       {uint32_t(work.right - work.left), uint32_t(work.bottom - work.top)},
                       (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
  };
  if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&all)))
    return shell::fail(os_error_text(GetLastError()));
  return all;
}

// ---- Messages --------------------------------------------------------------------------------

void Win32Window::deliver(shell::WindowEvent::Kind kind) {
  // Keep this window alive while services and the run handler look at it.
  auto keep = shared_from_this();
  host_.window_event(*this, shell::WindowEvent{label(), kind, last_position_, last_size_});
}

void Win32Window::fit_page() {
  if (!page_ || destroyed_) return;
  // The page area is the whole client area; a press on the resize band along the edges reaches
  // the window through the page area's own script (start_resizing).
  RECT area{};
  GetClientRect(window_, &area);
  page_->set_bounds(area);
}

LRESULT Win32Window::hit_test(POINT point) const {
  RECT frame{};
  GetWindowRect(window_, &frame);
  if (IsZoomed(window_) || fullscreen_) return HTCLIENT;
  int border = resize_border();
  bool left = point.x < frame.left + border, right = point.x >= frame.right - border;
  bool top = point.y < frame.top + border, bottom = point.y >= frame.bottom - border;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  return HTCLIENT;
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  const bool undecorated = !description_.decorations;
  switch (message) {
    case WM_NCCALCSIZE:
      if (undecorated && wparam && !fullscreen_) {
        // The client area is the whole window. Maximised, the window is the work area itself
        // (WM_GETMINMAXINFO), so that no frame lies around the page area: a client area smaller
        // than its window is a frame, which Wine has the X window manager draw as a title bar
        // and border. Should the system still make a maximised window larger than the work
        // area, the page area keeps to the work area.
        if (IsZoomed(window_)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          auto monitor = monitor_info(MonitorFromRect(&params->rgrc[0], MONITOR_DEFAULTTONEAREST));
          RECT inside{};
          if (monitor && IntersectRect(&inside, &params->rgrc[0], &monitor->rcWork))
            params->rgrc[0] = inside;
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (undecorated) return hit_test(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      break;
    case WM_NCACTIVATE:
      // No caption to repaint; keeps the system from drawing one over the page.
      if (undecorated) return TRUE;
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (undecorated) {
        // Maximised, the window covers the work area of its monitor and nothing past it, given
        // relative to the monitor's corner.
        if (auto info = monitor_info(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST))) {
          const RECT& work = info->rcWork;
          limits->ptMaxPosition =
              POINT{work.left - info->rcMonitor.left, work.top - info->rcMonitor.top};
          limits->ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
        }
      }
      if (description_.min_inner_size) {
        UINT value = dpi();
        int width = scaled(description_.min_inner_size->width, value);
        int height = scaled(description_.min_inner_size->height, value);
        if (!undecorated) {
          RECT frame = frame_of(DWORD(GetWindowLongPtrW(window_, GWL_STYLE)), value);
          width += frame.right - frame.left;
          height += frame.bottom - frame.top;
        }
        limits->ptMinTrackSize = POINT{width, height};
      }
      if (undecorated || description_.min_inner_size) return 0;
      break;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      if (background_) {
        RECT area{};
        GetClientRect(window_, &area);
        FillRect(reinterpret_cast<HDC>(wparam), &area, background_);
        return 1;
      }
      break;
    case WM_SIZE: {
      fit_page();
      if (page_) page_->set_visible(wparam != SIZE_MINIMIZED);
      if (wparam == SIZE_MINIMIZED) break;
      shell::PhysicalSize size{LOWORD(lparam), HIWORD(lparam)};
      if (!(size == last_size_)) {
        last_size_ = size;
        deliver(shell::WindowEvent::Kind::Resized);
      }
      break;
    }
    case WM_MOVE: {
      RECT frame{};
      GetWindowRect(window_, &frame);
      if (page_) page_->window_moved();
      shell::PhysicalPosition position{frame.left, frame.top};
      if (!(position == last_position_)) {
        last_position_ = position;
        deliver(shell::WindowEvent::Kind::Moved);
      }
      break;
    }
    case WM_ACTIVATE:
      // The window's focus follows its activation: the keyboard itself goes on into the page
      // area, which the window's own focus loss must not count as leaving.
      deliver(LOWORD(wparam) == WA_INACTIVE ? shell::WindowEvent::Kind::Unfocused
                                            : shell::WindowEvent::Kind::Focused);
      break;
    case WM_SETFOCUS:
      if (page_) page_->take_focus();
      return 0;
    case WM_CLOSE:
      // The page is asked first; it never keeps the window for more than a moment.
      if (page_ && !page_->close_now()) return 0;
      // The shell never vetoes a close: the request is told, then the window goes.
      deliver(shell::WindowEvent::Kind::CloseRequested);
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY: {
      auto keep = shared_from_this();
      destroyed_ = true;
      page_.reset();
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      deliver(shell::WindowEvent::Kind::Destroyed);
      return 0;
    }
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace kestol::win32
