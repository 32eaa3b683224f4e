// The single-instance service: the first copy of the program to start keeps running; a copy
// started later hands its working folder and command line to it and ends with status 0 while
// the shell is being built: before the platform's display and web engine are opened, before any
// other service is set up and before any window exists.
//
// Register it first. One implementation per platform: service_posix.cpp beside this header, the
// Windows one in src/platform/win32/.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/service.h"
#include "single_instance/payload.h"
#include "single_instance/records.h"

namespace kestol::single_instance {

// Runs in the running copy, on the main thread, for every later copy: its arguments (the program
// path first), its working folder and the startup the desktop gave it (empty when none).
using HandOffCallback = std::function<void(shell::AppHandle&, std::vector<std::string> arguments,
                                           std::string working_folder, Startup startup)>;

std::unique_ptr<shell::Service> make_service(HandOffCallback callback);

}  // namespace kestol::single_instance
