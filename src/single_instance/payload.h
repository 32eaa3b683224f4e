// What a later copy hands to the running one: its working folder and its command line.
//
// Format 1543 (current): UTF-8, the working folder, then for each argument (the program path
// first) one NUL byte and the argument; no NUL at the end. Format 1542 (older): the text up to
// its first NUL, parts separated by "|". Format 1544 (POSIX rendezvous only): the desktop's
// startup id, one NUL, its activation token, one NUL, then a payload of format 1543. All are plain
// functions on bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestol::single_instance {

inline constexpr std::uint32_t FORMAT_CURRENT = 1543;
inline constexpr std::uint32_t FORMAT_PIPE_SEPARATED = 1542;
inline constexpr std::uint32_t FORMAT_WITH_STARTUP = 1544;

// The longest startup id or activation token carried; a longer one is dropped.
inline constexpr std::size_t MAX_STARTUP_TEXT = 1024;

// What the desktop gave a launch so that the window it leads to is activated and its startup
// notice ended: the X11 startup id (DESKTOP_STARTUP_ID) and the Wayland activation token
// (XDG_ACTIVATION_TOKEN), each empty when not given.
struct Startup {
  std::string startup_id;
  std::string activation_token;
  bool empty() const { return startup_id.empty() && activation_token.empty(); }
  bool operator==(const Startup&) const = default;
};

struct Handoff {
  std::string working_folder;
  std::vector<std::string> arguments;
  Startup startup{};
  bool operator==(const Handoff&) const = default;
};

// Whether `text` can be carried as a startup id or activation token: well-formed UTF-8 of at most
// MAX_STARTUP_TEXT bytes, with no control character (and so no NUL).
bool carries_startup_text(std::string_view text);

// The startup of this launch as the desktop gave it in the environment; a value that cannot be
// carried is left out.
Startup startup_from_environment();

// Format 1543 from UTF-8 text; ill-formed sequences become U+FFFD. An empty `working_folder`
// (one that could not be read) makes the payload start with a NUL.
std::string write_payload(std::string_view working_folder, std::span<const std::string> arguments);

// Format 1543 from UTF-16 text (the Windows command line); unpaired surrogates become U+FFFD.
std::string write_payload(std::u16string_view working_folder,
                          std::span<const std::u16string> arguments);

// Reads a payload of format 1543 or 1542; nullopt for any other format. Ill-formed UTF-8 is
// decoded as U+FFFD; empty parts are kept, a last one after a trailing separator included.
std::optional<Handoff> read_payload(std::uint64_t format, std::string_view bytes);

// Format 1544 from a startup and a payload of format 1543. A value that cannot be carried is
// written empty.
std::string write_startup_payload(const Startup& startup, std::string_view current_payload);

// Reads a payload of format 1544; nullopt without its two leading separators. A startup value that
// cannot be carried is dropped and the hand-off kept.
std::optional<Handoff> read_startup_payload(std::string_view bytes);

}  // namespace kestol::single_instance
