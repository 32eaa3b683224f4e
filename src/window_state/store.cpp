#include "window_state/store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace kestol::window_state {
namespace {

bool contains(const shell::Monitor& monitor, int64_t x, int64_t y) {
  const int64_t left = monitor.position.x, top = monitor.position.y;
  return x >= left && x < left + int64_t(monitor.size.width) && y >= top &&
         y < top + int64_t(monitor.size.height);
}

// Whether any monitor shows one of the four corners of the record's rectangle.
bool on_some_monitor(const std::vector<shell::Monitor>& monitors, const PlacementRecord& record) {
  const int64_t left = record.x, top = record.y;
  const int64_t right = left + record.width, bottom = top + record.height;
  const std::array<std::pair<int64_t, int64_t>, 4> corners{
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  return std::ranges::any_of(monitors, [&](const shell::Monitor& monitor) {
    return std::ranges::any_of(corners, [&](const auto& corner) {
      return contains(monitor, corner.first, corner.second);
    });
  });
}

struct Area {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// The part of the primary monitor that windows may use; the whole monitor where the system does
// not say, and the first monitor where none is marked primary.
Area primary_work_area(const std::vector<shell::Monitor>& monitors) {
  auto primary = std::ranges::find_if(monitors, &shell::Monitor::primary);
  const shell::Monitor& monitor = primary != monitors.end() ? *primary : monitors.front();
  if (monitor.work_size.width > 0 && monitor.work_size.height > 0)
    return {monitor.work_position.x, monitor.work_position.y, monitor.work_size.width,
            monitor.work_size.height};
  return {monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
}

int32_t clamp32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

}  // namespace

void Store::load(PlacementTable table) {
  std::lock_guard guard(table_lock_);
  table_ = std::move(table);
}

PlacementTable Store::table() const {
  std::lock_guard guard(table_lock_);
  return table_;
}

shell::Result<> Store::window_created(shell::Window& window) {
  auto restored = restore(window);
  std::lock_guard guard(table_lock_);
  table_.try_emplace(window.label());
  return restored;
}

shell::Result<> Store::restore(shell::Window& window) {
  ++restoring_;
  struct Done {
    std::atomic<int>& restoring;
    ~Done() { --restoring; }
  } done{restoring_};
  std::lock_guard guard(table_lock_);

  auto found = table_.find(window.label());
  if (found != table_.end() && !found->second.empty()) return put_back(window, found->second);

  PlacementRecord record;
  auto size = window.inner_size();
  if (!size) return std::unexpected(size.error());
  auto position = window.outer_position();
  if (!position) return std::unexpected(position.error());
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::unexpected(fullscreen.error());
  record.width = size->width;
  record.height = size->height;
  record.x = position->x;
  record.y = position->y;
  record.maximized = *maximized;
  record.fullscreen = *fullscreen;
  table_.insert_or_assign(window.label(), record);
  return {};
}

shell::Result<> Store::put_back(shell::Window& window, const PlacementRecord& record) const {
  // A window cannot be zero pixels wide or high: such a size is left alone.
  const bool sized = tracks(SIZE) && record.width > 0 && record.height > 0;
  shell::PhysicalSize size{record.width, record.height};

  if (tracks(POSITION)) {
    auto monitors = window.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    if (on_some_monitor(*monitors, record)) {
      // While maximised or full screen the window sits where that state put it; the position
      // to come back to is the one it had before.
      const bool away = record.maximized || record.fullscreen;
      auto moved =
          window.set_outer_position(away ? shell::PhysicalPosition{record.prev_x, record.prev_y}
                                         : shell::PhysicalPosition{record.x, record.y});
      if (!moved) return moved;
    } else if (!monitors->empty()) {
      // The monitor it was on is gone: open on the primary monitor, centred, no larger than the
      // room there.
      const Area area = primary_work_area(*monitors);
      if (sized) {
        size.width = uint32_t(std::min<int64_t>(size.width, area.width));
        size.height = uint32_t(std::min<int64_t>(size.height, area.height));
      } else {
        auto current = window.inner_size();
        if (!current) return std::unexpected(current.error());
        size = *current;
      }
      auto moved =
          window.set_outer_position({clamp32(area.x + (area.width - int64_t(size.width)) / 2),
                                     clamp32(area.y + (area.height - int64_t(size.height)) / 2)});
      if (!moved) return moved;
    }
  }
  if (sized) {
    if (auto resized = window.set_inner_size(size); !resized) return resized;
  }
  if (tracks(MAXIMIZED) && record.maximized) {
    if (auto maximized = window.maximize(); !maximized) return maximized;
  }
  if (tracks(FULLSCREEN)) {
    if (auto fullscreen = window.set_fullscreen(record.fullscreen); !fullscreen) return fullscreen;
  }
  return {};
}

shell::Result<> Store::capture(shell::Window& window, PlacementRecord& record) const {
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  auto minimized = window.is_minimized();
  if (!minimized) return std::unexpected(minimized.error());
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::unexpected(fullscreen.error());
  if (tracks(MAXIMIZED)) record.maximized = *maximized;
  if (tracks(FULLSCREEN)) record.fullscreen = *fullscreen;
  // Maximised, minimised or full screen, the window is not where the user put it: its last
  // normal size and position stand.
  if (*maximized || *minimized || *fullscreen) return {};
  if (tracks(SIZE)) {
    auto size = window.inner_size();
    if (!size) return std::unexpected(size.error());
    if (size->width > 0 && size->height > 0) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if (tracks(POSITION)) {
    auto position = window.outer_position();
    if (!position) return std::unexpected(position.error());
    record.x = position->x;
    record.y = position->y;
  }
  return {};
}

void Store::moved(shell::Window& window, shell::PhysicalPosition position) {
  if (restoring_ > 0) return;
  if (window.is_minimized().value_or(false)) return;
  std::lock_guard guard(table_lock_);
  auto found = table_.find(window.label());
  if (found == table_.end()) return;
  PlacementRecord& record = found->second;
  // A notice of the position already recorded is no move; taking it as one would overwrite the
  // position to come back to with the current one.
  if (record.x == position.x && record.y == position.y) return;
  record.prev_x = record.x;
  record.prev_y = record.y;
  record.x = position.x;
  record.y = position.y;
}

void Store::resized(shell::Window& window, shell::PhysicalSize size) {
  if (restoring_ > 0) return;
  if (window.is_maximized().value_or(false) || window.is_minimized().value_or(false) ||
      window.is_fullscreen().value_or(false))
    return;
  std::lock_guard guard(table_lock_);
  auto found = table_.find(window.label());
  if (found == table_.end()) return;
  found->second.width = size.width;
  found->second.height = size.height;
}

void Store::close_requested(shell::Window& window) {
  std::lock_guard guard(table_lock_);
  auto found = table_.find(window.label());
  if (found != table_.end()) (void)capture(window, found->second);
}

PlacementTable Store::table_for_writing(
    const std::function<shell::Window*(std::string_view label)>& open_window) {
  std::lock_guard guard(table_lock_);
  for (auto& [label, record] : table_)
    if (shell::Window* window = open_window(label)) (void)capture(*window, record);
  return table_;
}

}  // namespace kestol::window_state
