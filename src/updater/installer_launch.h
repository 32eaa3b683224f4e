// The system's part in starting an installer. One implementation per system: Windows in
// src/platform/win32/installer_launch.cpp, every other system in launch_elsewhere.cpp.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace kestol::updater {

inline constexpr std::string_view INSTALLERS_UNSUPPORTED =
    "this build installs no update packages itself; the system's package manager updates it";

// Whether this system can start the installers of update packages at all.
bool installers_supported();

// The SYSTEMROOT environment variable, when it is set.
std::optional<std::string> system_root();

// Asks the system to open `program` with `parameters` (UTF-8), detached from this process.
std::expected<void, Error> start_installer(const std::string& program,
                                           const std::string& parameters);

}  // namespace kestol::updater
