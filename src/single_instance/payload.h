// What a later copy hands to the running one: its working folder and its command line.
//
// Format 1543 (current): UTF-8, the working folder, then for each argument (the program path
// first) one NUL byte and the argument; no NUL at the end. Format 1542 (older): the text up to
// its first NUL, parts separated by "|". Both are plain functions on bytes.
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

struct Handoff {
  std::string working_folder;
  std::vector<std::string> arguments;
  bool operator==(const Handoff&) const = default;
};

// Format 1543 from UTF-8 text; ill-formed sequences become U+FFFD. An empty `working_folder`
// (one that could not be read) makes the payload start with a NUL.
std::string write_payload(std::string_view working_folder, std::span<const std::string> arguments);

// Format 1543 from UTF-16 text (the Windows command line); unpaired surrogates become U+FFFD.
std::string write_payload(std::u16string_view working_folder,
                          std::span<const std::u16string> arguments);

// Reads a payload of format 1543 or 1542; nullopt for any other format. Ill-formed UTF-8 is
// decoded as U+FFFD; empty parts are kept, a last one after a trailing separator included.
std::optional<Handoff> read_payload(std::uint64_t format, std::string_view bytes);

}  // namespace kestol::single_instance
