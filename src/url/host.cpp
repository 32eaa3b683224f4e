#include "url/host.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "url/percent_encoding.h"
#include "url/utf8.h"

namespace kestol::url::detail {
namespace {

constexpr std::string_view kInvalidHost = "invalid host";
constexpr std::string_view kInvalidDomain = "invalid international domain name";
constexpr std::string_view kForbiddenCodePoint = "forbidden host code point";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

std::unexpected<Error> fail(std::string_view message) {
  return std::unexpected(Error{std::string(message)});
}

bool is_forbidden_host_code_point(unsigned char c) {
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Splits on "." only (the ASCII form, after mapping).
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// libidn2 on one piece of a domain, UTS #46 non-transitional as the standard's domain-to-ASCII
// asks. Returns the ASCII form or the libidn2 error code.
std::expected<std::string, int> idn2_lookup(const std::string& domain, int flags) {
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                          reinterpret_cast<uint8_t**>(&out), flags);
  if (rc != IDN2_OK) {
    if (out) idn2_free(out);
    return std::unexpected(rc);
  }
  std::string result(out ? out : "");
  idn2_free(out);
  return result;
}

// The label separators that UTS #46 maps to ".": full stop, ideographic full stop, fullwidth
// full stop and halfwidth ideographic full stop.
size_t separator_length(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  std::string_view three = s.substr(i, 3);
  if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") return 3;
  return 0;
}

std::u32string decode_utf8(std::string_view s) {  // s is well-formed
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out += cp;
    i += extra + 1;
  }
  return out;
}

// Whether the domain may hold right-to-left text (Hebrew, Arabic and their neighbours). The
// bidi rule of UTS #46 then spans the whole domain, so it is left to libidn2 in one piece.
bool may_be_bidi(std::u32string_view s) {
  for (char32_t c : s) {
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
        (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
        (c >= 0x1E800 && c <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

// Punycode (RFC 3492) of a label; nullopt on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  constexpr uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
  auto adapt = [&](uint64_t delta, uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const uint64_t basic = out.size();
  uint64_t handled = basic;
  if (basic > 0) out += '-';
  uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    uint64_t m = kLimit;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (handled + 1);
    if (delta > kLimit) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kLimit) return std::nullopt;
      if (c == n) {
        uint64_t q = delta;
        for (uint64_t k = kBase;; k += kBase) {
          uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
          if (q < t) break;
          out += digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Punycode (RFC 3492) decoding; nullopt when the text is not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  constexpr uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  constexpr uint64_t kLimit = 0x10FFFF;
  auto adapt = [&](uint64_t delta, uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::u32string out;
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out += static_cast<char32_t>(input[j]);
  }
  uint64_t n = 0x80, i = 0, bias = 72;
  for (size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    uint64_t old_i = i, w = 1;
    for (uint64_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      char c = input[in++];
      uint64_t digit;
      if (c >= 'a' && c <= 'z') {
        digit = c - 'a';
      } else if (c >= 'A' && c <= 'Z') {
        digit = c - 'A';
      } else if (c >= '0' && c <= '9') {
        digit = c - '0' + 26;
      } else {
        return std::nullopt;
      }
      i += digit * w;
      if (i > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
      if (w > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    bias = adapt(i - old_i, out.size() + 1, old_i == 0);
    n += i / (out.size() + 1);
    i %= out.size() + 1;
    if (n > kLimit || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The mapped Unicode form of a piece of a label, through libidn2 (mapping, NFC, validation).
std::optional<std::u32string> map_piece(std::string_view piece) {
  auto ascii = idn2_lookup(std::string(piece), IDN2_NONTRANSITIONAL);
  if (!ascii) return std::nullopt;
  char* unicode = nullptr;
  if (idn2_to_unicode_8z8z(ascii->c_str(), &unicode, 0) != IDN2_OK) {
    if (unicode) idn2_free(unicode);
    return std::nullopt;
  }
  std::u32string result = decode_utf8(unicode ? unicode : "");
  idn2_free(unicode);
  return result;
}

// One non-ASCII label that libidn2 refused as a whole for a rule the standard switches off:
// IDNA2008's hyphen rules (CheckHyphens=false) and its refusal of ASCII punctuation inside a
// label (UseSTD3ASCIIRules=false). The label is cut at its ASCII punctuation (which neither
// maps nor composes), each piece is mapped and checked by libidn2, and the joined label is
// encoded as an A-label. Pieces that libidn2 refuses keep the whole label refused.
std::optional<std::string> unicode_label_by_pieces(std::string_view label) {
  constexpr size_t kMaxLabel = 1024;  // keeps Punycode's cost bounded
  if (label.size() > kMaxLabel) return std::nullopt;
  std::u32string mapped;
  size_t start = 0;
  for (size_t i = 0; i <= label.size(); ++i) {
    bool cut = i == label.size();
    if (!cut) {
      auto c = static_cast<unsigned char>(label[i]);
      cut = c < 0x80 && !is_ascii_alpha(c) && !is_ascii_digit(c);
    }
    if (!cut) continue;
    std::string_view piece = label.substr(start, i - start);
    if (is_ascii(piece)) {
      for (char c : piece) mapped += static_cast<char32_t>(ascii_lower(c));
    } else {
      auto unicode = map_piece(piece);
      if (!unicode) return std::nullopt;
      mapped += *unicode;
    }
    if (i < label.size()) mapped += static_cast<char32_t>(label[i]);
    start = i + 1;
  }
  // A label that maps to one starting with "xn--" is an A-label to UTS #46; those are libidn2's.
  if (mapped.starts_with(U"xn--")) return std::nullopt;
  bool ascii_only = true;
  for (char32_t c : mapped) ascii_only = ascii_only && c < 0x80;
  if (ascii_only) return std::string(mapped.begin(), mapped.end());
  auto encoded = punycode_encode(mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Whether an A-label (lower-case, "xn--" and Punycode) stands as UTS #46 reads it: it decodes
// to a non-ASCII label of valid, unmapped, NFC code points, which is what ToASCII of the
// decoded label giving back the same A-label shows. libidn2 lets some through (those that
// decode to code points UTS #46 maps) and refuses others (ASCII punctuation in the Punycode's
// basic part), so the check is made here.
bool is_valid_a_label(std::string_view label) {
  constexpr size_t kMaxLabel = 1024;  // Punycode decoding is quadratic in the label's length
  if (label.size() > kMaxLabel) return false;
  auto decoded = punycode_decode(label.substr(4));
  if (!decoded || decoded->empty()) return false;
  bool all_ascii = true;
  for (char32_t c : *decoded) all_ascii = all_ascii && c < 0x80;
  if (all_ascii) return false;
  std::string unicode = encode_utf8(*decoded);
  if (auto again = idn2_lookup(unicode, IDN2_NONTRANSITIONAL)) return *again == label;
  if (may_be_bidi(*decoded)) return false;
  auto again = unicode_label_by_pieces(unicode);
  return again && *again == label;
}

// The domain one label at a time, for domains that libidn2 refused only for rules the
// standard switches off (see above) or for DNS length limits (VerifyDnsLength=false).
std::optional<std::string> domain_by_label(std::string_view domain) {
  if (may_be_bidi(decode_utf8(domain))) return std::nullopt;
  std::string result;
  size_t start = 0;
  for (size_t i = 0; i <= domain.size();) {
    size_t sep = i < domain.size() ? separator_length(domain, i) : 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    std::string_view label = domain.substr(start, i - start);
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) result += ascii_lower(c);
    } else if (is_ascii(label)) {
      std::string lower;
      for (char c : label) lower += ascii_lower(c);
      if (!is_valid_a_label(lower)) return std::nullopt;
      result += lower;
    } else {
      auto ascii = idn2_lookup(std::string(label), IDN2_NONTRANSITIONAL);
      if (ascii) {
        result += *ascii;
      } else {
        auto pieces = unicode_label_by_pieces(label);
        if (!pieces) return std::nullopt;
        result += *pieces;
      }
    }
    if (i < domain.size()) result += '.';
    i += sep;
    start = i;
  }
  return result;
}

// The IPv4 number parser; nullopt on failure. Values above 2^32 saturate, which keeps the
// range checks of the IPv4 parser exact without overflow.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr uint64_t kCap = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10;
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// The last label, or the one before a final empty one (the one the checks below look at).
std::string_view last_label(std::string_view input, bool& only_one) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  size_t dot = input.rfind('.');
  only_one = dot == std::string_view::npos;
  return only_one ? input : input.substr(dot + 1);
}

bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;  // one empty part
  bool only_one = false;
  std::string_view last = last_label(input, only_one);
  if (parse_ipv4_number(last)) return true;
  if (last.empty()) return false;
  for (char c : last) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

std::expected<uint32_t, Error> parse_ipv4(std::string_view input) {
  if (std::count(input.begin(), input.end(), '.') > 4) return fail(kInvalidIpv4);
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

std::expected<std::array<uint16_t, 8>, Error> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t pointer = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail(kInvalidIpv6);
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return fail(kInvalidIpv6);
    if (at(pointer) == ':') {
      if (compress != -1) return fail(kInvalidIpv6);
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(pointer))) {
      int c = at(pointer);
      value =
          value * 16 + (is_ascii_digit(c) ? c - '0' : ascii_lower(static_cast<char>(c)) - 'a' + 10);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return fail(kInvalidIpv6);
      pointer -= length;
      if (piece_index > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (!is_ascii_digit(at(pointer))) return fail(kInvalidIpv6);
        while (is_ascii_digit(at(pointer))) {
          int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(kInvalidIpv6);
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return fail(kInvalidIpv6);
    } else if (at(pointer) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail(kInvalidIpv6);
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHexLower[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::expected<std::string, Error> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return fail(kForbiddenCodePoint);
    }
  }
  std::string out;
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::expected<std::string, Error> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool fast = is_ascii(domain);
  for (size_t start = 0; fast && start <= domain.size();) {
    if (starts_with_xn(domain.substr(start))) fast = false;
    size_t dot = domain.find('.', start);
    start = dot == std::string_view::npos ? domain.size() + 1 : dot + 1;
  }
  if (fast) {
    // For ASCII input without A-labels, UTS #46 with these options is ASCII lower-casing.
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    // A NUL would end the text libidn2 reads; it is a forbidden domain code point anyway.
    if (domain.find('\0') != std::string_view::npos) return fail(kForbiddenCodePoint);
    // Invalid UTF-8 decodes to U+FFFD, which UTS #46 disallows.
    if (!is_valid_utf8(domain)) return fail(kInvalidDomain);
    auto ascii = idn2_lookup(std::string(domain), IDN2_NONTRANSITIONAL);
    if (ascii) {
      for (std::string_view label : split_dots(*ascii)) {
        if (starts_with_xn(label) && !is_valid_a_label(label)) return fail(kInvalidDomain);
      }
      result = std::move(*ascii);
    } else {
      switch (ascii.error()) {
        case IDN2_2HYPHEN:
        case IDN2_HYPHEN_STARTEND:
        case IDN2_DISALLOWED:
        case IDN2_ALABEL_ROUNDTRIP_FAILED:
        case IDN2_PUNYCODE_BAD_INPUT:
        case IDN2_TOO_BIG_DOMAIN:
        case IDN2_TOO_BIG_LABEL: {
          auto by_label = domain_by_label(domain);
          if (!by_label) return fail(kInvalidDomain);
          result = std::move(*by_label);
          break;
        }
        default:
          return fail(kInvalidDomain);
      }
    }
  }
  if (result.empty()) return fail(kInvalidHost);
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail(kForbiddenCodePoint);
    }
  }
  return result;
}

std::expected<std::string, Error> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::unexpected(ipv4.error());
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace kestol::url::detail
