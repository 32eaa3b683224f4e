#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace kestol {

// The single-instance hand-off: a later launch brings the window `main` back to the front
// (unminimised, shown, focused). Its arguments and working folder change nothing.
void bring_main_window_forward(shell::AppHandle& app, std::vector<std::string> arguments,
                               std::string working_folder);

}  // namespace kestol
