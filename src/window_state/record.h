// The placement of a window as it is remembered between runs, and the table of them by label.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kestol::window_state {

// What the store records and restores, as bits.
enum StateFlags : uint32_t {
  SIZE = 1,
  POSITION = 2,
  MAXIMIZED = 4,
  FULLSCREEN = 32,
};
// Size, position, maximised and full screen: 39.
inline constexpr uint32_t TRACKED = SIZE | POSITION | MAXIMIZED | FULLSCREEN;

// Sizes are the inner (client-area) size, positions the outer top-left corner, both in physical
// pixels of the desktop. The fields are in the order the file writes them.
struct PlacementRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  // Where the window was before its last move: the position to return to once it leaves the
  // maximised or full-screen state.
  int32_t prev_x = 0;
  int32_t prev_y = 0;
  bool maximized = false;
  // Not tracked by this program: kept as read.
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const PlacementRecord&, const PlacementRecord&) = default;
  // A record that holds only the values of a new one counts as no record at all.
  bool empty() const { return *this == PlacementRecord{}; }
};

using PlacementTable = std::map<std::string, PlacementRecord, std::less<>>;

inline constexpr const char* FILE_NAME = ".window-state.json";

}  // namespace kestol::window_state
