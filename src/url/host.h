// The host parser of the WHATWG URL Standard: domains (through UTS #46 domain-to-ASCII), IPv4
// in all its number forms, IPv6, and opaque hosts. Internal.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace kestol::url::detail {

// Parses `input` (the raw bytes between the authority's "@" and its port or path) and returns
// the serialised host: a lower-case ASCII domain, "a.b.c.d", "[v6]", or a percent-encoded
// opaque host when `is_opaque` (the scheme is not special).
std::expected<std::string, Error> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false: an all-ASCII domain is lower-cased; any other goes through
// UTS #46 ToASCII (non-transitional, CheckBidi, CheckJoiners; no hyphen, STD3 or DNS-length
// checks). Then the standard's own checks: not empty, no forbidden domain code point.
std::expected<std::string, Error> domain_to_ascii(std::string_view domain);

}  // namespace kestol::url::detail
