/*
 * Checks and repairs UTF-8 by the decoder's rules; both functions classify lead bytes identically,
 * so a string the first accepts passes through the second unchanged.
 */
#include "url/utf8.h"

namespace kestol::url::detail {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // A lead byte fixes how many continuation bytes follow; 0x80–0xC1 and 0xF5–0xFF never start a
    // sequence.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // Only the first continuation byte has a narrowed range; the loop resets it to 80–BF after
      // that byte.
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    // The last continuation byte would sit at i + needed, so a sequence cut off by the end of the
    // string is ill-formed.
    if (i + needed >= n) return false;
    for (int k = 1; k <= needed; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if (c < lower || c > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
    i += needed + 1;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < n) {
      auto c = static_cast<unsigned char>(s[j]);
      // An out-of-range byte is left unread: for E0 80, E0 gives one U+FFFD and 80, read again as
      // a lead byte, gives another.
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;  // the offending byte, if any, is decoded afresh
    }
    i = j;
  }
  return out;
}

}  // namespace kestol::url::detail
