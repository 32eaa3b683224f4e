// A window that behaves the way a window manager makes a real one behave, without a display:
// maximising and full screen take the monitor's room and give the normal placement back when
// left, minimising parks the window off the screen as Windows does, and every change is reported
// as the notices a backend sends. Notices wait in `notices` until the test delivers them (as
// GTK's arrive, after the action returned), or reach `on_notice` at once (as Win32's do).
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shell/window.h"
#include "window_state/record.h"

namespace kestol::window_state {

// Shows a record in failure messages.
void PrintTo(const PlacementRecord& record, std::ostream* out);

namespace testing {

struct Notice {
  enum class Kind { Moved, Resized } kind;
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
};

class ScriptedWindow final : public shell::Window {
 public:
  explicit ScriptedWindow(std::string label = "main");

  const std::string& label() const override { return label_; }

  shell::Result<> show() override { return act("show"); }
  shell::Result<> set_focus() override { return act("set_focus"); }
  shell::Result<> minimize() override;
  shell::Result<> unminimize() override;
  shell::Result<> maximize() override;
  shell::Result<> unmaximize() override;
  shell::Result<> close() override { return act("close"); }
  shell::Result<> start_dragging() override { return act("start_dragging"); }
  shell::Result<> set_fullscreen(bool fullscreen) override;
  shell::Result<> set_inner_size(shell::PhysicalSize size) override;
  shell::Result<> set_outer_position(shell::PhysicalPosition position) override;

  shell::Result<bool> is_maximized() const override;
  shell::Result<bool> is_minimized() const override;
  shell::Result<bool> is_fullscreen() const override;
  shell::Result<bool> is_resizable() const override { return true; }
  shell::Result<bool> is_maximizable() const override { return true; }
  shell::Result<shell::PhysicalSize> inner_size() const override;
  shell::Result<shell::PhysicalPosition> outer_position() const override;
  shell::Result<std::vector<shell::Monitor>> monitors() const override;

  // The user drags the window or its border.
  void move_to(shell::PhysicalPosition position);
  void resize_to(shell::PhysicalSize size);

  // Operations named here ("maximize", "monitors", ...) fail.
  std::set<std::string> failing;
  // The actions asked of the window, in order, with their arguments.
  std::vector<std::string> actions;
  std::vector<Notice> notices;
  std::function<void(const Notice&)> on_notice;
  std::vector<shell::Monitor> screens;

  shell::PhysicalPosition position{320, 130};
  shell::PhysicalSize size{1280, 820};
  bool maximized = false, minimized = false, fullscreen = false;

 private:
  shell::Result<> act(std::string action);
  shell::Result<> check(const std::string& operation) const;
  void place(shell::PhysicalPosition to, shell::PhysicalSize with);
  void notify(Notice notice);
  const shell::Monitor& current_monitor() const;

  std::string label_;
  // Where the window returns when it leaves the maximised, minimised or full-screen state.
  shell::PhysicalPosition normal_position_{320, 130};
  shell::PhysicalSize normal_size_{1280, 820};
};

}  // namespace testing
}  // namespace kestol::window_state
