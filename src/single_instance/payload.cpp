#include "single_instance/payload.h"

namespace kestol::single_instance {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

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

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence this lead starts and the range its second byte must be in.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // The maximal subpart: as many bytes as still fit a well-formed sequence.
    size_t valid = 1;
    while (valid < length && i + valid < text.size()) {
      unsigned char next = byte(i + valid);
      bool fits = valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!fits) break;
      ++valid;
    }
    if (valid == length)
      out.append(text.substr(i, length));
    else
      out += REPLACEMENT;
    i += valid;
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += REPLACEMENT;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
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
  if (format == FORMAT_PIPE_SEPARATED) return split(bytes.substr(0, bytes.find('\0')), '|');
  return std::nullopt;
}

}  // namespace kestol::single_instance
