/*
 * Checks the updater's version type through its parser. The tests check that it orders versions by
 * core numbers, then pre-release, then build metadata. They check that it writes back exactly what
 * it read, and that it refuses malformed text. They also check that strip_leading_v removes
 * leading lower-case v's. Every comparison goes through Version::parse, so a refused string fails
 * the ordering test with its row shown by SCOPED_TRACE.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace kestol::updater {
namespace {

// The rows cover several rules. Numeric identifiers compare as numbers (9 < 10, 2 < 11). A purely
// numeric identifier sorts below an alphanumeric one. A shorter pre-release that prefixes a longer
// one sorts lower. The 23-digit pair lies beyond any 64-bit integer, so numeric identifiers must
// be compared without overflowing.
TEST(VersionTest, OrdersCoreThenPreReleaseThenBuildMetadata) {
  // Each row: a lower version, then a higher one.
  const std::pair<std::string, std::string> ascending[] = {
      {"0.1.2", "0.1.3"},
      {"0.1.9", "0.1.10"},
      {"0.9.0", "1.0.0"},
      {"0.1.3-beta.1", "0.1.3"},
      {"0.1.2", "0.1.3-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},
      // Build metadata takes part: absent orders below present.
      {"0.1.2", "0.1.2+1"},
      {"0.1.2+1", "0.1.2+2"},
      {"0.1.2-rc.1+9", "0.1.2"},
  };
  // Each row is checked with <, > and != so that inconsistent operators are caught, not only
  // operator<.
  for (const auto& [low, high] : ascending) {
    SCOPED_TRACE(low + " < " + high);
    auto a = Version::parse(low);
    auto b = Version::parse(high);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b);
    EXPECT_GT(*b, *a);
    EXPECT_NE(*a, *b);
  }
  // Identical build metadata compares equal, so the build rows above differ only because their
  // metadata differs.
  EXPECT_EQ(*Version::parse("0.1.2+build.5"), *Version::parse("0.1.2+build.5"));
}

TEST(VersionTest, ParsesIntoNormalForm) {
  // to_string must give back the input unchanged. 18446744073709551615 is the largest 64-bit
  // unsigned value, and one more is refused in the next test.
  for (std::string_view text : {"0.1.2", "1.2.3-beta.1", "1.2.3+5", "1.2.3-rc.1+build.001",
                                "18446744073709551615.0.0", "1.0.0-x-y-z.--"}) {
    auto version = Version::parse(text);
    ASSERT_TRUE(version) << text << ": " << version.error().message;
    EXPECT_EQ(version->to_string(), text);
  }
}

TEST(VersionTest, RefusesWhatIsNotAVersion) {
  // The list refuses leading zeros in core numbers and in numeric pre-release identifiers, empty
  // identifiers, empty suffixes, surrounding spaces, a "v" prefix, characters outside
  // [0-9A-Za-z-], and a core number past 64 bits.
  for (std::string_view text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3",
                                " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                                "1.2.3+a_b", "1.2.3-ä", "18446744073709551616.0.0", "a.b.c"}) {
    EXPECT_FALSE(Version::parse(text)) << text;
  }
}

TEST(VersionTest, StripsEveryLeadingV) {
  // Repeated lower-case v's all go, and an upper-case V stays.
  EXPECT_EQ(strip_leading_v("v0.1.3"), "0.1.3");
  EXPECT_EQ(strip_leading_v("vv0.1.3"), "0.1.3");
  EXPECT_EQ(strip_leading_v("0.1.3"), "0.1.3");
  EXPECT_EQ(strip_leading_v("V0.1.3"), "V0.1.3");
}

}  // namespace
}  // namespace kestol::updater
