// The events a running application delivers to its services and to the run handler.
#pragma once

#include <string>
#include <variant>

#include "shell/geometry.h"

namespace kestol::shell {

// The event loop is ready; the setup step has run just before this reaches the run handler.
struct Ready {};

// The last window has closed and the shell is about to exit.
struct ExitRequested {};

// The application is ending: services see it first, then the run handler.
struct Exit {};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Moved, Resized, Focused, Unfocused };
  std::string label;
  Kind kind;
  PhysicalPosition position;  // Moved: the new outer position
  PhysicalSize size;          // Resized: the new inner size
};

using Event = std::variant<Ready, ExitRequested, WindowEvent, Exit>;

}  // namespace kestol::shell
