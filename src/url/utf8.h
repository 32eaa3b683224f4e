// UTF-8 as the WHATWG Encoding Standard reads it. Internal.
#pragma once

#include <string>
#include <string_view>

namespace kestol::url::detail {

// Whether `s` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` as the UTF-8 decoder reads it, re-encoded: each ill-formed sequence (maximal subpart)
// becomes U+FFFD, as a page's string with a lone surrogate does on its way into the parser.
std::string replace_invalid_utf8(std::string_view s);

}  // namespace kestol::url::detail
