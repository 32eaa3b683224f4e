/*
 * Each command passes through act, which can fail on purpose and records the command, then changes
 * the state flags and the remembered normal placement. Only place moves the window, and it turns
 * each real change into notices. Queries go through check alone, so they can fail but are never
 * recorded.
 */
#include "scripted_window.h"

#include <fmt/format.h>

namespace kestol::window_state {

// Prints every field on one line, so a failed comparison shows the whole record.
void PrintTo(const PlacementRecord& record, std::ostream* out) {
  *out << fmt::format(
      "{{width {} height {} x {} y {} prev_x {} prev_y {} maximized {} visible {} decorated {} "
      "fullscreen {}}}",
      record.width, record.height, record.x, record.y, record.prev_x, record.prev_y,
      record.maximized, record.visible, record.decorated, record.fullscreen);
}

namespace testing {

ScriptedWindow::ScriptedWindow(std::string label) : label_(std::move(label)) {
  // A primary monitor with a panel at its bottom, and a second one to its left.
  screens = {
      shell::Monitor{{0, 0}, {1920, 1080}, 1, {0, 0}, {1920, 1040}, true},
      shell::Monitor{{-1280, 0}, {1280, 1024}, 1, {-1280, 0}, {1280, 1024}, false},
  };
}

shell::Result<> ScriptedWindow::check(const std::string& operation) const {
  // Matches the bare operation name: with "inner_size" in `failing`, that query returns the error
  // "inner_size failed".
  if (failing.contains(operation)) return shell::fail(operation + " failed");
  return {};
}

shell::Result<> ScriptedWindow::act(std::string action) {
  // Only the word before the first space decides failure, so "set_fullscreen true" is checked as
  // "set_fullscreen". A failed action is not added to `actions`.
  auto name = action.substr(0, action.find(' '));
  if (auto ok = check(name); !ok) return ok;
  actions.push_back(std::move(action));
  return {};
}

void ScriptedWindow::notify(Notice notice) {
  if (on_notice)
    on_notice(notice);
  else
    notices.push_back(notice);
}

void ScriptedWindow::place(shell::PhysicalPosition to, shell::PhysicalSize with) {
  // Moved comes before Resized, and each carries both the new position and the new size. A call
  // that changes neither sends nothing.
  bool moved = !(to == position), resized = !(with == size);
  position = to;
  size = with;
  if (moved) notify({Notice::Kind::Moved, position, size});
  if (resized) notify({Notice::Kind::Resized, position, size});
}

const shell::Monitor& ScriptedWindow::current_monitor() const {
  // Chooses by the left edge of the normal placement, not by `position`, so a minimised window
  // parked at -32000 still finds its monitor. For example, x = -500 falls in [-1280, 0) and picks
  // the second screen; an x beyond every screen gives the first.
  for (const shell::Monitor& monitor : screens)
    if (normal_position_.x >= monitor.position.x &&
        normal_position_.x < monitor.position.x + int32_t(monitor.size.width))
      return monitor;
  return screens.front();
}

shell::Result<> ScriptedWindow::minimize() {
  if (auto ok = act("minimize"); !ok) return ok;
  minimized = true;
  // The normal placement is left as it was, so unminimize can put the window back.
  place({-32000, -32000}, {160, 28});
  return {};
}

shell::Result<> ScriptedWindow::unminimize() {
  if (auto ok = act("unminimize"); !ok) return ok;
  minimized = false;
  // Full screen wins over maximised, and both win over the normal placement.
  if (fullscreen)
    place(current_monitor().position, current_monitor().size);
  else if (maximized)
    place(current_monitor().work_position, current_monitor().work_size);
  else
    place(normal_position_, normal_size_);
  return {};
}

shell::Result<> ScriptedWindow::maximize() {
  if (auto ok = act("maximize"); !ok) return ok;
  maximized = true;
  // While the window is full screen or minimised, only the flag changes; it takes the work area
  // when those states are left.
  if (!fullscreen && !minimized)
    place(current_monitor().work_position, current_monitor().work_size);
  return {};
}

shell::Result<> ScriptedWindow::unmaximize() {
  if (auto ok = act("unmaximize"); !ok) return ok;
  maximized = false;
  if (!fullscreen && !minimized) place(normal_position_, normal_size_);
  return {};
}

shell::Result<> ScriptedWindow::set_fullscreen(bool on) {
  if (auto ok = act(fmt::format("set_fullscreen {}", on)); !ok) return ok;
  // The action is recorded even when the state does not change, and then no notice is sent.
  if (on == fullscreen) return {};
  fullscreen = on;
  if (minimized) return {};
  if (on)
    place(current_monitor().position, current_monitor().size);
  else if (maximized)
    place(current_monitor().work_position, current_monitor().work_size);
  else
    place(normal_position_, normal_size_);
  return {};
}

shell::Result<> ScriptedWindow::set_inner_size(shell::PhysicalSize to) {
  if (auto ok = act(fmt::format("set_inner_size {}x{}", to.width, to.height)); !ok) return ok;
  // The size is remembered in any state and applied once the window is back to normal.
  normal_size_ = to;
  if (!maximized && !fullscreen && !minimized) place(position, to);
  return {};
}

shell::Result<> ScriptedWindow::set_outer_position(shell::PhysicalPosition to) {
  if (auto ok = act(fmt::format("set_outer_position {},{}", to.x, to.y)); !ok) return ok;
  normal_position_ = to;
  if (!maximized && !fullscreen && !minimized) place(to, size);
  return {};
}

// Unlike the commands, user moves are not recorded, cannot fail and apply in any state.
void ScriptedWindow::move_to(shell::PhysicalPosition to) {
  normal_position_ = to;
  place(to, size);
}

void ScriptedWindow::resize_to(shell::PhysicalSize to) {
  normal_size_ = to;
  place(position, to);
}

shell::Result<bool> ScriptedWindow::is_maximized() const {
  if (auto ok = check("is_maximized"); !ok) return std::unexpected(ok.error());
  return maximized;
}

shell::Result<bool> ScriptedWindow::is_minimized() const {
  if (auto ok = check("is_minimized"); !ok) return std::unexpected(ok.error());
  return minimized;
}

shell::Result<bool> ScriptedWindow::is_fullscreen() const {
  if (auto ok = check("is_fullscreen"); !ok) return std::unexpected(ok.error());
  return fullscreen;
}

shell::Result<shell::PhysicalSize> ScriptedWindow::inner_size() const {
  if (auto ok = check("inner_size"); !ok) return std::unexpected(ok.error());
  return size;
}

shell::Result<shell::PhysicalPosition> ScriptedWindow::outer_position() const {
  if (auto ok = check("outer_position"); !ok) return std::unexpected(ok.error());
  return position;
}

shell::Result<std::vector<shell::Monitor>> ScriptedWindow::monitors() const {
  if (auto ok = check("monitors"); !ok) return std::unexpected(ok.error());
  return screens;
}

}  // namespace testing
}  // namespace kestol::window_state
