#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestol::text {
namespace {

using namespace std::string_literals;

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8Test, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain 내 기록 \xF0\x9F\x98\x80", "plain 내 기록 \xF0\x9F\x98\x80"},
      {"\xE2\x82", FFFD},  // a truncated sequence
      {"\xE2\x82"
       "A",
       FFFD + "A"},                                     // cut short by ASCII
      {"\xF0\x9F\x98", FFFD},                           // truncated four-byte sequence
      {"\xC0\xAF", FFFD + FFFD},                        // overlong lead
      {"\xE0\x80\x80", FFFD + FFFD + FFFD},             // overlong three-byte form
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // an encoded surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\x80\xBF", FFFD + FFFD},                        // lone continuation bytes
      {"\xF5\xFF", FFFD + FFFD},                        // bytes that never start a sequence
      {"a\0b"s, "a\0b"s},                               // NUL is a character like any other
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
    // Well-formed exactly when nothing was replaced.
    EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.expected) << c.expected;
  }
}

TEST(Utf8Test, DecodesAndEncodesEachLength) {
  for (char32_t value : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'기', U'\uFFFD',
                         U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    std::string encoded;
    append_utf8(encoded, value);
    auto decoded = code_point_at(encoded, 0);
    ASSERT_TRUE(decoded) << static_cast<unsigned>(value);
    EXPECT_EQ(decoded->value, value);
    EXPECT_EQ(decoded->length, encoded.size());
    EXPECT_EQ(utf8_sequence_length(encoded, 0), encoded.size());
  }
  EXPECT_FALSE(code_point_at("\xED\xA0\x80", 0));  // a surrogate is no scalar value
  EXPECT_FALSE(code_point_at("\xE2\x82", 0));
}

}  // namespace
}  // namespace kestol::text
