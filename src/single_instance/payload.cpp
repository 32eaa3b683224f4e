/*
 * Encodes and decodes what a second copy of the program hands the running one: its working folder
 * and arguments as NUL-separated UTF-8. That payload may be preceded by a startup id and an
 * activation token. Writers convert text lossily to UTF-8. read_payload decodes by format number.
 * The startup variant expects two NUL-ended fields before an ordinary current-format payload.
 * Startup text passes only when carries_startup_text accepts it; anything else becomes empty.
 */
#include "single_instance/payload.h"

#include <cstdlib>

#include "text/utf8.h"

namespace kestol::single_instance {
namespace {

using text::utf16_to_utf8_lossy;
using text::utf8_lossy;

// Splits `text` at every `separator`: the first part is the folder, the rest the arguments.
Handoff split(std::string_view text, char separator) {
  Handoff handoff;
  // With no separator, `end` is npos: the whole text is the folder and there are no arguments. An
  // empty text gives an empty folder.
  size_t end = text.find(separator);
  handoff.working_folder = utf8_lossy(text.substr(0, end));
  while (end != std::string_view::npos) {
    size_t start = end + 1;
    end = text.find(separator, start);
    handoff.arguments.push_back(utf8_lossy(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
  }
  return handoff;
}

std::string carried(std::string_view text) {
  return carries_startup_text(text) ? std::string(text) : std::string();
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : carried(value);
}

}  // namespace

bool carries_startup_text(std::string_view text) {
  if (text.size() > MAX_STARTUP_TEXT || !text::is_utf8(text)) return false;
  // Control characters, NUL and newline included, are refused, so accepted text cannot break the
  // NUL-separated layout.
  for (unsigned char byte : text)
    if (byte < 0x20 || byte == 0x7F) return false;
  return true;
}

Startup startup_from_environment() {
  return {environment_value("DESKTOP_STARTUP_ID"), environment_value("XDG_ACTIVATION_TOKEN")};
}

std::string write_payload(std::string_view working_folder, std::span<const std::string> arguments) {
  std::string payload = utf8_lossy(working_folder);
  for (const std::string& argument : arguments) {
    payload += '\0';
    payload += utf8_lossy(argument);
  }
  return payload;
}

std::string write_payload(std::u16string_view working_folder,
                          std::span<const std::u16string> arguments) {
  std::string payload = utf16_to_utf8_lossy(working_folder);
  for (const std::u16string& argument : arguments) {
    payload += '\0';
    payload += utf16_to_utf8_lossy(argument);
  }
  return payload;
}

std::optional<Handoff> read_payload(std::uint64_t format, std::string_view bytes) {
  if (format == FORMAT_CURRENT) return split(bytes, '\0');
  // The older format ignores everything from the first NUL on and splits on '|'.
  if (format == FORMAT_PIPE_SEPARATED) return split(bytes.substr(0, bytes.find('\0')), '|');
  return std::nullopt;
}

std::string write_startup_payload(const Startup& startup, std::string_view current_payload) {
  // Refused values become empty fields, so both separators are always written.
  std::string payload = carried(startup.startup_id);
  payload += '\0';
  payload += carried(startup.activation_token);
  payload += '\0';
  payload += current_payload;
  return payload;
}

std::optional<Handoff> read_startup_payload(std::string_view bytes) {
  const size_t first = bytes.find('\0');
  // Without both separators the startup fields cannot be found, so there is no handoff.
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = bytes.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // E.g. "id\0tok\0/home\0a" gives startup {"id", "tok"}, folder "/home" and arguments ["a"].
  Handoff handoff = split(bytes.substr(second + 1), '\0');
  handoff.startup = {carried(bytes.substr(0, first)),
                     carried(bytes.substr(first + 1, second - first - 1))};
  return handoff;
}

}  // namespace kestol::single_instance
