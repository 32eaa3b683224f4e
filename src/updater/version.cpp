/*
 * Parses, prints and orders release versions. parse reads the three numbers with read_number, then
 * pre-release identifiers after a hyphen and build metadata after a plus sign with
 * read_identifiers, and fails on anything left over; each failure carries a message naming the
 * part being read. operator<=> compares the numbers, then the pre-release, then the build, through
 * compare_identifiers. to_string writes the normal form, which parses back to an equal Version.
 */
#include "updater/version.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestol::updater {
namespace {

constexpr std::string_view EMPTY_VERSION = "empty string, expected a version";
constexpr std::string_view MISSING_NUMBER =
    "unexpected end of input while parsing {} version number";
// {:?} prints the character quoted and escaped, so a control byte shows up readably.
constexpr std::string_view UNEXPECTED_CHARACTER = "unexpected character {:?} while parsing {}";
constexpr std::string_view LEADING_ZERO = "invalid leading zero in {}";
constexpr std::string_view NUMBER_TOO_LARGE =
    "value of {} version number exceeds the largest integer";
constexpr std::string_view EMPTY_IDENTIFIER = "empty identifier segment in {}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::ranges::all_of(identifier, is_digit);
}

// fmt::runtime is needed because the messages arrive as string_view values, which fmt cannot check
// at compile time.
Error fail(std::string_view text, auto&&... args) {
  return Error{fmt::format(fmt::runtime(text), std::forward<decltype(args)>(args)...)};
}

// Reads one numeric part of the core at `pos`, leaving `pos` after its digits.
std::expected<std::uint64_t, Error> read_number(std::string_view text, std::size_t& pos,
                                                std::string_view part) {
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    // Running out of input here reads as a missing number, and any other character as an
    // unexpected one: "1.x.3" fails on 'x' in the minor version number.
    if (start == text.size()) return std::unexpected(fail(MISSING_NUMBER, part));
    return std::unexpected(
        fail(UNEXPECTED_CHARACTER, text[start], fmt::format("{} version number", part)));
  }
  // "0" alone is allowed; "01" fails.
  if (pos - start > 1 && text[start] == '0') {
    return std::unexpected(fail(LEADING_ZERO, fmt::format("{} version number", part)));
  }
  std::uint64_t value = 0;
  for (std::size_t i = start; i < pos; ++i) {
    std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // The test comes before the multiply, so the value never wraps: "18446744073709551615" is read
    // whole, while "18446744073709551616" fails on its last digit.
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(fail(NUMBER_TOO_LARGE, part));
    value = value * 10 + digit;
  }
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end). Numeric pre-release identifiers may
// not have leading zeros; build metadata identifiers may.
std::expected<std::vector<std::string>, Error> read_identifiers(std::string_view text,
                                                                std::size_t& pos, char stop,
                                                                bool is_pre_release) {
  std::string_view what = is_pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> identifiers;
  while (true) {
    std::size_t start = pos;
    while (pos < text.size() && is_identifier_char(text[pos])) ++pos;
    std::string_view identifier = text.substr(start, pos - start);
    // An empty identifier comes from a trailing separator or two separators in a row, as in
    // "1.0.0-" or "1.0.0-a..b". When a disallowed character stands there instead, as in "1.0.0-_",
    // that character is reported.
    if (identifier.empty()) {
      if (pos < text.size() && text[pos] != '.' && text[pos] != stop) {
        return std::unexpected(fail(UNEXPECTED_CHARACTER, text[pos], what));
      }
      return std::unexpected(fail(EMPTY_IDENTIFIER, what));
    }
    // "1.0.0-01" fails here, while "1.0.0-0a" (not numeric) and "1.0.0+01" (build metadata) pass.
    if (is_pre_release && identifier.size() > 1 && identifier[0] == '0' && is_numeric(identifier)) {
      return std::unexpected(fail(LEADING_ZERO, what));
    }
    identifiers.emplace_back(identifier);
    // The pre-release stop '+' leaves the rest to the build reader; build metadata passes '\0', so
    // it reads to the end.
    if (pos == text.size() || text[pos] == stop) return identifiers;
    if (text[pos] != '.') return std::unexpected(fail(UNEXPECTED_CHARACTER, text[pos], what));
    ++pos;
  }
}

// Numeric identifiers order numerically (by length once leading zeros are gone, which holds
// numbers of any size) and below alphanumeric ones; alphanumeric ones order by their bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = is_numeric(a);
  bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // find_first_not_of gives npos for all zeros, so "0" becomes empty. "10" beats "9" on digit
    // count, 2 against 1.
    std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto order = a_digits.size() <=> b_digits.size(); order != 0) return order;
    if (auto order = a_digits <=> b_digits; order != 0) return order;
    // Equal numbers written differently ("01" and "1", build metadata only): keep the order total.
    return a <=> b;
  }
  // So 1.0.0-1 orders below 1.0.0-alpha, and since bytes decide, "Beta" orders below "alpha".
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When one list is a prefix of the other, the shorter one orders first: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::expected<Version, Error> Version::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(Error{std::string(EMPTY_VERSION)});
  Version version;
  std::size_t pos = 0;
  constexpr std::string_view PARTS[] = {"major", "minor", "patch"};
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = read_number(text, pos, PARTS[i]);
    if (!number) return std::unexpected(number.error());
    *numbers[i] = *number;
    if (i < 2) {
      // "1.2" fails here as a missing patch version number.
      if (pos == text.size()) return std::unexpected(fail(MISSING_NUMBER, PARTS[i + 1]));
      if (text[pos] != '.') {
        return std::unexpected(
            fail(UNEXPECTED_CHARACTER, text[pos], fmt::format("{} version number", PARTS[i])));
      }
      ++pos;
    }
  }
  // The pre-release is looked for only before build metadata, so in "1.0.0+b-a" the hyphen belongs
  // to the build identifier "b-a".
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto identifiers = read_identifiers(text, pos, '+', true);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.pre_release = std::move(*identifiers);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    auto identifiers = read_identifiers(text, pos, '\0', false);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.build = std::move(*identifiers);
  }
  if (pos < text.size()) {
    return std::unexpected(fail(UNEXPECTED_CHARACTER, text[pos], "version"));
  }
  return version;
}

std::string Version::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  // fmt::join puts the dots back between identifiers, matching what read_identifiers split.
  if (!pre_release.empty()) text += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) text += fmt::format("+{}", fmt::join(build, "."));
  return text;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A pre-release orders below the release itself.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    // So 1.0.0-rc.1 orders below 1.0.0.
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata: absent orders below present.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Example: 1.0.0+1 orders below 1.0.0+2, and 1.0.0+1 below 1.0.0+1.a.
  return compare_identifiers(a.build, b.build);
}

std::string_view strip_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

}  // namespace kestol::updater
