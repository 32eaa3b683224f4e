/*
 * Checks, decodes and repairs UTF-8, and converts UTF-16 to UTF-8. Every reader goes through
 * span_at, which measures one sequence and whether it is well-formed. utf8_sequence_length and
 * code_point_at accept only a whole sequence, is_utf8 stops at the first bad one, and utf8_lossy
 * swaps each bad span for U+FFFD. append_utf8 is the encoder that utf16_to_utf8_lossy feeds.
 */
#include "text/utf8.h"

namespace kestol::text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// How far the bytes at `pos` go as a sequence: its whole length when well-formed, else the
// length of its maximal subpart (at least 1), the bytes that still fit a well-formed sequence.
struct Span {
  std::size_t length;
  bool well_formed;
};

Span span_at(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  // The range of the second byte; the others are always 80..BF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only start overlong two-byte forms. A lead byte from
  // 80..BF or F5..FF is one ill-formed byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A0 rules out overlong three-byte forms, and 9F after ED rules out surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // 90 rules out overlong four-byte forms, and 8F after F4 caps the value at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t fitting = 1;
  // Counting stops at the first byte out of range or at the end of the text. For E2 82 41, fitting
  // is 2, so E2 82 is one ill-formed span and 41 is read next as 'A'.
  while (fitting < length && pos + fitting < text.size()) {
    auto next = static_cast<unsigned char>(text[pos + fitting]);
    if (next < (fitting == 1 ? low : 0x80) || next > (fitting == 1 ? high : 0xBF)) break;
    ++fitting;
  }
  return {fitting, fitting == length};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  Span span = span_at(text, pos);
  return span.well_formed ? span.length : 0;
}

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Span span = span_at(text, pos);
    if (!span.well_formed) return false;
    pos += span.length;
  }
  return true;
}

std::optional<CodePoint> code_point_at(std::string_view text, std::size_t pos) {
  std::size_t length = utf8_sequence_length(text, pos);
  if (length == 0) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[pos]);
  // The mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4. For C3 A9:
  // 0x03 << 6 | 0x29 = 0xE9.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    value = (value << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  return CodePoint{value, length};
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  // The size is only a hint: each replaced byte grows to three.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Span span = span_at(text, pos);
    if (span.well_formed) {
      out.append(text.substr(pos, span.length));
    } else {
      out += REPLACEMENT;
    }
    // Skipping the whole maximal subpart makes each one a single U+FFFD.
    pos += span.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC gives E2, then 0x82 from (0x20AC >> 6) & 0x3F, then AC.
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

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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

}  // namespace kestol::text
