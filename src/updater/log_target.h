#pragma once

#include <string_view>

namespace kestol::updater {

// The target of every record the updater writes (the program's own records carry
// kestol::log::PROGRAM_TARGET).
inline constexpr std::string_view LOG_TARGET = "kestol_updater";

}  // namespace kestol::updater
