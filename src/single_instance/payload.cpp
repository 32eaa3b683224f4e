#include "single_instance/payload.h"

#include "text/utf8.h"

namespace kestol::single_instance {
namespace {

using text::utf16_to_utf8_lossy;
using text::utf8_lossy;

// Splits `text` at every `separator`: the first part is the folder, the rest the arguments.
Handoff split(std::string_view text, char separator) {
  Handoff handoff;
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

}  // namespace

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
  if (format == FORMAT_PIPE_SEPARATED) return split(bytes.substr(0, bytes.find('\0')), '|');
  return std::nullopt;
}

}  // namespace kestol::single_instance
