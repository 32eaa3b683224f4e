// The records of the single-instance service, the same on every platform.
#pragma once

#include <string_view>

namespace kestol::single_instance {

// The target of the service's records.
inline constexpr std::string_view LOG_TARGET = "kestol_single_instance";

inline constexpr std::string_view WINDOW_NOT_FOUND =
    "single_instance detected an existing instance mutex, but the target window was not found "
    "within 1000ms";
// Filled with the time-out in milliseconds and the system's error code.
inline constexpr std::string_view FORWARD_FAILED =
    "single_instance failed to forward arguments to the running instance within {}ms (error {})";
// The debug record of every hand-off the running copy receives.
inline constexpr std::string_view RECEIVED =
    "single_instance received a hand-off: working folder {:?}, arguments {}";

}  // namespace kestol::single_instance
