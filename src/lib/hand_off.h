#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "single_instance/payload.h"

namespace kestol {

// The single-instance hand-off: a later launch brings the window `main` back to the front
// (unminimised, shown, focused), with the startup the desktop gave that launch where there is
// one. Its arguments and working folder change nothing.
void bring_main_window_forward(shell::AppHandle& app, std::vector<std::string> arguments,
                               std::string working_folder, single_instance::Startup startup);

}  // namespace kestol
