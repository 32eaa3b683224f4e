// Well-formed UTF-8, as the feed and key file readers take it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestol::updater {

// The length in bytes of the well-formed UTF-8 sequence that starts at `pos` of `text`, or 0
// when the bytes there are not one.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return 1;
  std::size_t trailing = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    trailing = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    trailing = 2;
    if (byte == 0xE0) lower = 0xA0;
    if (byte == 0xED) upper = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    trailing = 3;
    if (byte == 0xF0) lower = 0x90;
    if (byte == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos <= trailing) return 0;
  for (std::size_t k = 1; k <= trailing; ++k) {
    auto next = static_cast<unsigned char>(text[pos + k]);
    if (next < (k == 1 ? lower : 0x80) || next > (k == 1 ? upper : 0xBF)) return 0;
  }
  return trailing + 1;
}

inline bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace kestol::updater
