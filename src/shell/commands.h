// The window commands that pages may call through the page bridge, once permitted.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/error.h"
#include "shell/window.h"

namespace kestol::shell {

inline constexpr std::string_view WINDOW_COMMAND_PREFIX = "plugin:window|";

// Runs "plugin:window|<name>" on `window`. "is_maximized" answers a boolean, the others null.
Result<nlohmann::json> run_window_command(Window& window, std::string_view command);

}  // namespace kestol::shell
