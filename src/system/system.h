// The few facts about the running system that the portable libraries need. One implementation
// per platform: posix.cpp beside this header, the Windows one in src/platform/win32/.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "system/path.h"

namespace kestol::system {

// The full path of the running executable.
std::expected<Path, std::string> executable_path();

// The user's folder for temporary files.
Path temp_dir();

// The per-user folder under which applications keep their configuration files, not yet joined
// with the application's identifier: $XDG_CONFIG_HOME (or ~/.config) on Linux, the roaming
// application-data folder on Windows.
std::expected<Path, std::string> config_dir();

// The arguments the program was started with, without the program's own path, as UTF-8.
std::vector<std::string> program_arguments();

}  // namespace kestol::system
