// The one conversion the address library takes from the system it runs on: Unicode ToASCII
// (UTS #46) of a domain, as the URL Standard's domain-to-ASCII asks for it when not strict:
// non-transitional processing, CheckBidi and CheckJoiners on; UseSTD3ASCIIRules, CheckHyphens
// and VerifyDnsLength off. Internal.
//
// Defined once in each build: over ICU where ICU is linked (url/unicode_to_ascii_icu.cpp), and
// over the Windows system's IdnToAscii in the Windows build
// (platform/win32/unicode_to_ascii.cpp). The two differ on some names; the README lists them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestol::url::detail {

// The ASCII form of `domain` (UTF-8; ill-formed sequences are refused), or nullopt when the
// conversion refuses the name.
std::optional<std::string> unicode_to_ascii(std::string_view domain);

}  // namespace kestol::url::detail
