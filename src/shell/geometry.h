#pragma once

#include <cstdint>

namespace kestol::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// A monitor's rectangle in desktop coordinates (physical pixels).
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
  // The part of the monitor that windows may use (without panels and docks); an empty size when
  // the system does not say.
  PhysicalPosition work_position;
  PhysicalSize work_size;
  bool primary = false;
};

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
};

}  // namespace kestol::shell
