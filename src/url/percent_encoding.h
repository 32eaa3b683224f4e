// The percent-encode sets of the WHATWG URL Standard and percent-decoding. Internal.
#pragma once

#include <string>
#include <string_view>

namespace kestol::url::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Whether `byte` (one byte of a code point's UTF-8 form) is percent-encoded in `set`. Every byte
// of a non-ASCII code point is above 0x7E, so byte-wise encoding equals the standard's UTF-8
// percent-encoding of code points.
bool in_encode_set(EncodeSet set, unsigned char byte);

// Appends `byte` to `out`, percent-encoded ("%XX", upper-case hex) when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);

// Appends every byte of `input`, encoded as append_encoded does.
void append_encoded(std::string& out, std::string_view input, EncodeSet set);

// Percent-decoding of a byte sequence: "%XX" with two hex digits becomes that byte.
std::string percent_decode(std::string_view input);

bool is_ascii_hex(int c);
bool is_ascii_digit(int c);
bool is_ascii_alpha(int c);
char ascii_lower(char c);

}  // namespace kestol::url::detail
