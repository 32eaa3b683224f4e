// UTF-8 as the Unicode Standard defines it well-formed (no overlong forms, no surrogates, nothing
// above U+10FFFF), and as the WHATWG Encoding Standard decodes it: each ill-formed maximal
// subpart becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestol::text {

// The length in bytes of the well-formed sequence that starts at `pos` of `text`, or 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The code point of the well-formed sequence at `pos`, with its length; nothing when ill-formed.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t pos);

// `text` decoded and encoded again: well-formed sequences as they are, each ill-formed maximal
// subpart as U+FFFD.
std::string utf8_lossy(std::string_view text);

// `text` (UTF-16) as UTF-8, each unpaired surrogate as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Appends the UTF-8 form of `code_point` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kestol::text
