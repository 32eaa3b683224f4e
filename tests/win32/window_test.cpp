// The Win32 window without its page area, on a real X display under Wine: size, centring, the
// frame without a title bar, the minimum size, the resize borders, the window commands, the
// notices the placement store follows and the monitor list it restores against.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_window.h"

namespace {

using kestol::shell::WindowEvent;

class RecordingHost final : public kestol::shell::BackendHost {
 public:
  std::string_view identifier() const override { return "com.kestol.desktop"; }
  const std::vector<std::string_view>& icons() const override { return icons_; }
  const kestol::shell::Asset& asset(std::string_view) const override { return page_; }
  void window_event(kestol::shell::Window&, const WindowEvent& event) override {
    events.push_back(event);
  }
  kestol::shell::Result<nlohmann::json> invoke(kestol::shell::Window&, std::string_view,
                                               std::string_view) override {
    return kestol::shell::fail("no commands here");
  }
  std::vector<std::string> internal_scripts(
      const std::function<std::string(size_t)>&) const override {
    return {};
  }
  void internal_message(kestol::shell::Window&, size_t, std::string_view) override {}

  std::vector<WindowEvent> events;

 private:
  std::vector<std::string_view> icons_;
  kestol::shell::Asset page_{"<!doctype html>", "text/html"};
};

// Runs the message loop until `done` holds or ten seconds have passed.
bool pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

// What the X window manager has made of a window under Wine: whether the X window's `property`
// lists `value`, as xprop reads it. Wine names the X window of a top-level window in the window
// property "__wine_x11_whole_window" and starts programs of the host through ntdll. Nullopt where
// either is missing: no X window manager stands between the window and the system there.
std::optional<bool> x_property_lists(HWND window, const char* property, const char* value) {
  using Spawn = long(__cdecl*)(char* const argv[], int wait);
  static const auto spawn = reinterpret_cast<Spawn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  const auto x_window = reinterpret_cast<uintptr_t>(GetPropW(window, L"__wine_x11_whole_window"));
  if (!spawn || !x_window) return std::nullopt;
  const std::string script = R"(xprop -id "$0" "$1" | grep -qw -- "$2")";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, std::to_string(x_window)};
  argv.push_back(property);
  argv.push_back(value);
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return spawn(pointers.data(), 1) == 0;
}

// Whether the window manager has settled the window so that `property` lists `value` (or, with
// `listed` false, does not). A state asked of the window reaches the window manager as a request
// it answers later; one asked before it manages the window is lost, and a late answer can undo
// a later request. So each step waits for the answer to the one before.
bool window_manager_settled(HWND window, const char* property, const char* value,
                            bool listed = true) {
  auto found = x_property_lists(window, property, value);
  return !found || *found == listed;
}

RECT primary_work_area() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kestol::shell::WindowDescription description;
    description.label = "main";
    description.title = "케스톨";
    description.inner_size = {1280, 820};
    description.min_inner_size = kestol::shell::LogicalSize{900, 700};
    description.background = kestol::shell::Color{250, 248, 243, 255};
    description.centred = true;
    description.decorations = false;
    auto created = kestol::win32::Win32Window::create(host, std::move(description));
    ASSERT_TRUE(created) << created.error().message;
    window = *created;
    window->show_when_created();
    scale = GetDpiForWindow(window->handle()) / 96.0;
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window->handle()); }));
    // The window manager manages the window once it gives it a state.
    ASSERT_TRUE(
        pump_until([&] { return window_manager_settled(window->handle(), "WM_STATE", "Normal"); }));
  }

  void TearDown() override {
    if (!window) return;
    window->close();
    pump_until([&] { return has_event(WindowEvent::Kind::Destroyed); });
  }

  kestol::shell::PhysicalSize physical(double width, double height) const {
    return {uint32_t(std::lround(width * scale)), uint32_t(std::lround(height * scale))};
  }
  // Whether the window manager has the window maximised (or not): both halves, so that a
  // half-done change counts as neither.
  bool manager_shows_maximised(bool maximised) const {
    return window_manager_settled(window->handle(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
                                  maximised) &&
           window_manager_settled(window->handle(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                  maximised);
  }
  // Whether the X window manager draws a frame (a title bar, a border) around the window, from
  // the extents it announces; nullopt without a window manager.
  std::optional<bool> frame_drawn_by_manager() const {
    auto none = x_property_lists(window->handle(), "_NET_FRAME_EXTENTS", "0, 0, 0, 0");
    if (!none) return std::nullopt;
    return !*none;
  }
  bool has_event(WindowEvent::Kind kind) const {
    for (const auto& event : host.events)
      if (event.kind == kind) return true;
    return false;
  }

  RecordingHost host;
  std::shared_ptr<kestol::win32::Win32Window> window;
  double scale = 1;
};

TEST_F(Win32WindowTest, OpensAtItsLogicalSizeCentredWithoutATitleBar) {
  EXPECT_EQ(window->inner_size(), physical(1280, 820));
  RECT frame{}, client{};
  GetWindowRect(window->handle(), &frame);
  GetClientRect(window->handle(), &client);
  // The page area is the whole window: no caption, no visible frame.
  EXPECT_EQ(frame.right - frame.left, client.right);
  EXPECT_EQ(frame.bottom - frame.top, client.bottom);
  POINT origin{0, 0};
  ClientToScreen(window->handle(), &origin);
  EXPECT_EQ(origin.x, frame.left);
  EXPECT_EQ(origin.y, frame.top);
  RECT work = primary_work_area();
  EXPECT_NEAR((frame.left + frame.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
  EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);
  EXPECT_EQ(window->is_resizable(), true);
  EXPECT_EQ(window->is_maximizable(), true);
}

TEST_F(Win32WindowTest, KeepsItsMinimumSize) {
  ASSERT_TRUE(window->set_inner_size({400, 300}));
  ASSERT_TRUE(pump_until([&] { return window->inner_size() == physical(900, 700); }))
      << window->inner_size()->width << "x" << window->inner_size()->height;
  ASSERT_TRUE(window->set_inner_size(physical(1000, 760)));
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == physical(1000, 760); }));
}

TEST_F(Win32WindowTest, EdgesResizeTheWindowUnlessMaximised) {
  RECT frame{};
  GetWindowRect(window->handle(), &frame);
  int middle_x = (frame.left + frame.right) / 2, middle_y = (frame.top + frame.bottom) / 2;
  struct Case {
    POINT point;
    LRESULT expected;
  } cases[] = {
      {{frame.left + 1, middle_y}, HTLEFT},
      {{frame.right - 2, middle_y}, HTRIGHT},
      {{middle_x, frame.top + 1}, HTTOP},
      {{middle_x, frame.bottom - 2}, HTBOTTOM},
      {{frame.left + 1, frame.top + 1}, HTTOPLEFT},
      {{frame.right - 2, frame.bottom - 2}, HTBOTTOMRIGHT},
      {{middle_x, middle_y}, HTCLIENT},
      {{frame.left + window->resize_border() + 1, middle_y}, HTCLIENT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(window->handle(), WM_NCHITTEST, 0, MAKELPARAM(c.point.x, c.point.y)),
              c.expected)
        << c.point.x << "," << c.point.y;

  ASSERT_TRUE(window->maximize());
  ASSERT_TRUE(
      pump_until([&] { return window->is_maximized() == true && manager_shows_maximised(true); }));
  GetWindowRect(window->handle(), &frame);
  POINT inside_left{frame.left + 8, (frame.top + frame.bottom) / 2};
  EXPECT_EQ(
      SendMessageW(window->handle(), WM_NCHITTEST, 0, MAKELPARAM(inside_left.x, inside_left.y)),
      HTCLIENT);
}

// Each window command on a window of its own: the window manager settles one state change
// before the next test starts.
TEST_F(Win32WindowTest, MinimisesAndComesBack) {
  ASSERT_TRUE(window->minimize());
  ASSERT_TRUE(pump_until([&] {
    return window->is_minimized() == true &&
           window_manager_settled(window->handle(), "WM_STATE", "Iconic");
  }));
  ASSERT_TRUE(window->unminimize());
  EXPECT_TRUE(pump_until([&] {
    return window->is_minimized() == false &&
           window_manager_settled(window->handle(), "WM_STATE", "Normal");
  }));
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == physical(1280, 820); }));
}

TEST_F(Win32WindowTest, MaximisesToTheWorkAreaAndRestores) {
  EXPECT_NE(frame_drawn_by_manager(), std::optional(true));
  ASSERT_TRUE(window->toggle_maximize());
  ASSERT_TRUE(
      pump_until([&] { return window->is_maximized() == true && manager_shows_maximised(true); }));
  // Maximised, the page area fills the work area exactly, and the window is the page area
  // alone: no frame of the system's, none of the window manager's.
  RECT work = primary_work_area();
  EXPECT_TRUE(pump_until([&] {
    return window->inner_size() == kestol::shell::PhysicalSize{uint32_t(work.right - work.left),
                                                               uint32_t(work.bottom - work.top)};
  })) << window->inner_size()->width
      << "x" << window->inner_size()->height;
  RECT frame{};
  GetWindowRect(window->handle(), &frame);
  EXPECT_TRUE(EqualRect(&frame, &work))
      << frame.left << "," << frame.top << " " << frame.right << "," << frame.bottom;
  EXPECT_NE(frame_drawn_by_manager(), std::optional(true));
  ASSERT_TRUE(window->toggle_maximize());
  ASSERT_TRUE(pump_until(
      [&] { return window->is_maximized() == false && manager_shows_maximised(false); }));
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == physical(1280, 820); }))
      << window->inner_size()->width << "x" << window->inner_size()->height;
  EXPECT_NE(frame_drawn_by_manager(), std::optional(true));
}

TEST_F(Win32WindowTest, CloseRaisesTheRequestThenGoes) {
  host.events.clear();
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(pump_until([&] { return has_event(WindowEvent::Kind::Destroyed); }));
  std::vector<WindowEvent::Kind> order;
  for (const auto& event : host.events)
    if (event.kind == WindowEvent::Kind::CloseRequested ||
        event.kind == WindowEvent::Kind::Destroyed)
      order.push_back(event.kind);
  EXPECT_EQ(order, (std::vector{WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed}));
  EXPECT_FALSE(window->inner_size());
  EXPECT_FALSE(window->maximize());
  window.reset();
}

TEST_F(Win32WindowTest, FollowsMovesAndResizesInPhysicalPixels) {
  host.events.clear();
  ASSERT_TRUE(window->set_outer_position({100, 120}));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& event : host.events)
      if (event.kind == WindowEvent::Kind::Moved &&
          event.position == kestol::shell::PhysicalPosition{100, 120})
        return true;
    return false;
  }));
  EXPECT_EQ(window->outer_position(), (kestol::shell::PhysicalPosition{100, 120}));

  ASSERT_TRUE(window->set_inner_size({1100, 780}));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& event : host.events)
      if (event.kind == WindowEvent::Kind::Resized &&
          event.size == kestol::shell::PhysicalSize{1100, 780})
        return true;
    return false;
  }));
  EXPECT_EQ(window->inner_size(), (kestol::shell::PhysicalSize{1100, 780}));
  EXPECT_EQ(window->outer_position(), (kestol::shell::PhysicalPosition{100, 120}));
}

TEST_F(Win32WindowTest, FullScreenCoversTheMonitorAndComesBack) {
  ASSERT_TRUE(window->set_fullscreen(true));
  EXPECT_EQ(window->is_fullscreen(), true);
  auto monitors = window->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == (*monitors)[0].size; }));
  ASSERT_TRUE(window->set_fullscreen(false));
  EXPECT_EQ(window->is_fullscreen(), false);
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == physical(1280, 820); }));
}

TEST_F(Win32WindowTest, MonitorsAreTheSystemsDisplays) {
  auto monitors = window->monitors();
  ASSERT_TRUE(monitors) << monitors.error().message;
  ASSERT_EQ(monitors->size(), size_t(GetSystemMetrics(SM_CMONITORS)));
  // The headless display is one screen of 1920 x 1080 at the origin.
  const kestol::shell::Monitor& primary = monitors->front();
  EXPECT_EQ(primary.position, (kestol::shell::PhysicalPosition{0, 0}));
  EXPECT_EQ(primary.size, (kestol::shell::PhysicalSize{uint32_t(GetSystemMetrics(SM_CXSCREEN)),
                                                       uint32_t(GetSystemMetrics(SM_CYSCREEN))}));
  EXPECT_EQ(primary.size, (kestol::shell::PhysicalSize{1920, 1080}));
  EXPECT_DOUBLE_EQ(primary.scale_factor, scale);
  // Placement keeps windows in the work area: the system's own, without the taskbar.
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(primary.primary);
  EXPECT_EQ(primary.work_position, (kestol::shell::PhysicalPosition{work.left, work.top}));
  EXPECT_EQ(primary.work_size, (kestol::shell::PhysicalSize{uint32_t(work.right - work.left),
                                                            uint32_t(work.bottom - work.top)}));
}

}  // namespace
