/*
 * Parses URL hosts. parse_host sends a bracketed input to the IPv6 parser and an opaque host to
 * percent-encoding. Any other input is percent-decoded and passed through domain_to_ascii, and a
 * domain whose last label looks numeric must then parse as IPv4. domain_to_ascii lower-cases an
 * all-ASCII domain; any other domain gets the newer mappings table, then goes to unicode_to_ascii,
 * and its A-labels are checked with a local Punycode decoder. The IPv4 and IPv6 parsers produce
 * numbers that the serialisers turn back into canonical text, so every returned host is already
 * serialised.
 */
#include "url/host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "text/utf8.h"
#include "url/percent_encoding.h"
#include "url/unicode_to_ascii.h"

namespace kestol::url::detail {
namespace {

// Error texts returned through fail(); callers receive only this text.
constexpr std::string_view kInvalidHost = "invalid host";
constexpr std::string_view kInvalidDomain = "invalid international domain name";
constexpr std::string_view kForbiddenCodePoint = "forbidden host code point";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

std::unexpected<Error> fail(std::string_view message) {
  return std::unexpected(Error{std::string(message)});
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The explicit length keeps the leading NUL inside the view; built from the literal alone, the
  // view would end at that NUL.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Adds every C0 control, '%' and DEL to the host set; it is applied only to the converted ASCII
  // result.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_xn(std::string_view label) {
  // Matches "xn" in either case and the two hyphens exactly.
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Splits on "." only (the ASCII form, after mapping).
std::vector<std::string_view> split_dots(std::string_view s) {
  // Empty parts are kept: "a..b." gives "a", "", "b", "", and an empty string gives one empty
  // part, so the result is never empty, which parse_ipv4 relies on when it calls back().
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

// Punycode (RFC 3492) decoding of what follows "xn--"; nullopt when the text is not valid
// Punycode.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  constexpr uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  constexpr uint64_t kLimit = 0x10FFFF;
  // Recomputes the bias after each inserted code point. The first delta is divided by 700 and
  // later ones by 2, the result is scaled by the number of points so far, and k counts the base-36
  // steps needed to bring delta to 455 or below.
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
  // Code points before the last '-' are copied unchanged and must be ASCII; with no '-' the whole
  // input is encoded deltas.
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out += static_cast<char32_t>(input[j]);
  }
  uint64_t n = 0x80, i = 0, bias = 72;
  // Each round reads one variable-length base-36 number into i, with letters of either case as 0
  // to 25 and digits as 26 to 35.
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
      // Both i and the weight are kept at or below 2^32 - 1, so the 64-bit arithmetic cannot
      // overflow on any input.
      if (i > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      // The threshold t is k minus the bias, clamped to the range 1 to 26; a digit below the
      // threshold ends the number.
      uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
      if (w > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    bias = adapt(i - old_i, out.size() + 1, old_i == 0);
    // i counts insertion slots over the growing output: the quotient advances the code point n and
    // the remainder is the insertion position. With 2 code points decoded and i = 7, n rises by 7
    // / 3 = 2 and the new code point goes in at index 1.
    n += i / (out.size() + 1);
    i %= out.size() + 1;
    // Refuses surrogates and values beyond the last Unicode code point.
    if (n > kLimit || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// The rules that UTS #46 gained after the revisions the conversions implement, checked on
// their output: an A-label must decode to a non-empty label with a code point outside ASCII,
// and with CheckHyphens off no label may begin with "xn--" once decoded.
bool a_labels_are_valid(std::string_view ascii) {
  for (std::string_view label : split_dots(ascii)) {
    if (!starts_with_xn(label)) continue;
    auto decoded = punycode_decode(label.substr(4));
    if (!decoded || decoded->empty()) return false;
    if (std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
      return false;
    }
    if (decoded->starts_with(U"xn--")) return false;
  }
  return true;
}

// Code points that older conversion tables (ICU's, of Unicode 15.0) refuse or map otherwise
// than the UTS #46 tables of later Unicode versions, which browsers and the reference
// implementation follow: a range, and the code point its first member now maps to (each next
// member to the next one), or 0 where the range is now ignored. Code points assigned after
// Unicode 15.0 stay refused.
struct Remap {
  char32_t first, last, to;
};
constexpr Remap kNewerMappings[] = {
    {0x04C0, 0x04C0, 0x04CF},    {0x10A0, 0x10C5, 0x2D00},   {0x115F, 0x1160, 0},
    {0x17B4, 0x17B5, 0},         {0x180E, 0x180E, 0},        {0x1E9E, 0x1E9E, 0x00DF},
    {0x2061, 0x2063, 0},         {0x206A, 0x206F, 0},        {0x2132, 0x2132, 0x214E},
    {0x2183, 0x2183, 0x2184},    {0x3164, 0x3164, 0},        {0xFFA0, 0xFFA0, 0},
    {0x1D173, 0x1D17A, 0},       {0x2F868, 0x2F868, 0x36FC}, {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB}, {0x2F95F, 0x2F95F, 0x7AEE}, {0x2F9BF, 0x2F9BF, 0x45D7},
};

// `domain` with the newer mappings above applied; ill-formed bytes pass through for the
// conversion to refuse.
std::string with_newer_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (size_t i = 0; i < domain.size();) {
    auto code_point = text::code_point_at(domain, i);
    // A byte that does not start a well-formed code point is copied on its own.
    size_t length = code_point ? code_point->length : 1;
    const Remap* remap = nullptr;
    // The table starts with its lowest code point, so anything below that skips the scan; the scan
    // keeps the last range that matches.
    if (code_point && code_point->value >= kNewerMappings[0].first) {
      for (const Remap& r : kNewerMappings) {
        if (code_point->value >= r.first && code_point->value <= r.last) remap = &r;
      }
    }
    if (remap == nullptr) {
      out.append(domain.substr(i, length));
    } else if (remap->to != 0) {
      // Members of a range map in order: with a range that starts at 0x10A0 and maps to 0x2D00,
      // the code point 0x10A3 becomes 0x2D03. A target of 0 appends nothing, which drops the code
      // point.
      text::append_utf8(out, remap->to + (code_point->value - remap->first));
    }
    i += length;
  }
  return out;
}

// The IPv4 number parser; nullopt on failure. Values above 2^32 saturate, which keeps the
// range checks of the IPv4 parser exact without overflow.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex, and a leading 0 followed by more characters selects octal,
  // so "010" is 8; a prefix with nothing after it, such as "0x", gives 0.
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
    // The cap of 2^40 is above every limit parse_ipv4 tests, so a saturated value still fails
    // those checks.
    if (value > kCap) value = kCap;
  }
  return value;
}

// The last label, or the one before a final empty one (the one the checks below look at).
std::string_view last_label(std::string_view input, bool& only_one) {
  // A single trailing dot is ignored, so "a.b." yields "b".
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  size_t dot = input.rfind('.');
  only_one = dot == std::string_view::npos;
  return only_one ? input : input.substr(dot + 1);
}

bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;  // one empty part
  bool only_one = false;
  std::string_view last = last_label(input, only_one);
  // A last label counts as a number if the IPv4 number parser accepts it, such as "0x" or "017",
  // or if it is all decimal digits even though that parse fails, as "09" does in octal. parse_ipv4
  // then decides, so "example.0x" is refused instead of being kept as a domain.
  if (parse_ipv4_number(last)) return true;
  if (last.empty()) return false;
  for (char c : last) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

std::expected<uint32_t, Error> parse_ipv4(std::string_view input) {
  // More than four dots can never form a valid address, so such input fails before splitting.
  if (std::count(input.begin(), input.end(), '.') > 4) return fail(kInvalidIpv4);
  std::vector<std::string_view> parts = split_dots(input);
  // One trailing empty part is dropped, so "1.2.3.4." is accepted; an empty part anywhere else
  // fails in parse_ipv4_number.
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
  // The last number fills all the bytes the others leave: with three numbers it must be below
  // 2^16. For "0x7f.1" the parts are 127 and 1, the last must be below 2^24, and the result is
  // (127 << 24) + 1, serialised as 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  // Writes the most significant byte first, in decimal without leading zeros, joined by dots.
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

std::expected<std::array<uint16_t, 8>, Error> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  // compress is the piece index where "::" stands, or -1; pieces written after it are moved to the
  // end once parsing is done.
  int compress = -1;
  size_t pointer = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading ':' is allowed only as "::".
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
    // Up to four hex digits form one piece; a fifth digit reaches the checks below and fails
    // there.
    while (length < 4 && is_ascii_hex(at(pointer))) {
      int c = at(pointer);
      value =
          value * 16 + (is_ascii_digit(c) ? c - '0' : ascii_lower(static_cast<char>(c)) - 'a' + 10);
      ++pointer;
      ++length;
    }
    // A '.' means the hex digits just read begin an embedded IPv4 address. The pointer steps back
    // over them and they are read again as four decimal numbers, two per 16-bit piece, so at most
    // six pieces may come before them.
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
      // A single trailing ':' fails; "::" at the end still passes, because its second ':' starts
      // compression on the next pass.
      if (at(pointer) == -1) return fail(kInvalidIpv6);
    } else if (at(pointer) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Pieces written after compress are moved to the end, starting from the last one. For "::1",
    // compress is 1 and the 1 is stored in piece 1, and one swap moves it to piece 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without compression, exactly eight pieces are required.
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
    // The strict comparison keeps the first of equal runs, and starting longest at 1 means a
    // single zero piece is written out in full.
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
    // After the compressed run, zero pieces are skipped up to the first non-zero one. For
    // 1:0:0:2:0:0:0:3 the run at index 4 is compressed, giving "[1:0:0:2::3]".
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 both colons are written here; at any other index the previous piece has already
      // written one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit always prints, so a zero piece shows
      // as "0".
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
  // Only input with no forbidden byte reaches this point; it is percent-encoded under the C0
  // control set and is never percent-decoded.
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::expected<std::string, Error> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // An all-ASCII domain is lower-cased and nothing more, even where a label begins with
    // "xn--" and is no valid A-label: web addresses carry such names, and browsers take them.
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    // The newer mappings are applied first, so that the older tables inside unicode_to_ascii see
    // the code points the later tables expect; the output is then checked against the A-label
    // rules.
    auto ascii = unicode_to_ascii(with_newer_mappings(domain));
    if (!ascii || !a_labels_are_valid(*ascii)) return fail(kInvalidDomain);
    result = std::move(*ascii);
  }
  // Applies to both paths, so an empty input, or a domain that maps to nothing, fails as an
  // invalid host.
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
    // A lone "[" fails too, since its last byte is then "[" itself.
    if (input.back() != ']' || input.size() < 2) return fail(kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Hosts of special schemes are percent-decoded before conversion, so escaped bytes are converted
  // and checked like literal ones.
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // The IPv4 test runs on the converted ASCII form, after lower-casing and mapping.
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::unexpected(ipv4.error());
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace kestol::url::detail
