// Release versions: major.minor.patch, optionally a hyphen and pre-release identifiers, optionally
// a plus sign and build metadata. Build metadata takes part in the order: a version without it
// orders below the same version with it.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.h"

namespace kestol::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Strict: no leading "v", no surrounding spaces, no leading zeros in numbers.
  static std::expected<Version, Error> parse(std::string_view text);

  // The normal form: "1.2.3", "1.2.3-beta.1", "1.2.3+5".
  std::string to_string() const;

  friend bool operator==(const Version&, const Version&) = default;
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Removes every leading "v": "vv0.1.3" gives "0.1.3".
std::string_view strip_leading_v(std::string_view text);

}  // namespace kestol::updater
