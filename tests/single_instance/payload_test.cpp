/*
 * Tests the single-instance hand-off data: the names derived from an app identifier, the payload
 * writer and reader, and the startup prefix read from the environment. The writer turns a working
 * folder and the arguments, given as UTF-8 or UTF-16, into UTF-8 text with a NUL before each
 * argument. The reader accepts only two format numbers, 1543 and 1542, and turns the bytes back
 * into a Handoff. A startup payload puts the desktop's startup id and activation token, each
 * followed by a NUL, before a current-format payload.
 */
#include "single_instance/payload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "single_instance/names.h"

namespace kestol::single_instance {
namespace {

using namespace std::string_literals;

// The replacement character in UTF-8, which the expected values use wherever the input is
// ill-formed.
const std::string FFFD = "\xEF\xBF\xBD";

// Each name is the identifier with a fixed suffix, so two identifiers never share a mutex, window
// class or title.
TEST(NamesTest, EachNameIsTheIdentifierWithItsSuffix) {
  Names made = names("com.kestol.desktop");
  EXPECT_EQ(made.mutex, "com.kestol.desktop-sim");
  EXPECT_EQ(made.window_class, "com.kestol.desktop-sic");
  EXPECT_EQ(made.window_title, "com.kestol.desktop-siw");
}

TEST(PayloadTest, WritesTheFolderThenEachArgumentAfterANul) {
  struct Case {
    std::string name;
    std::string folder;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // A NUL goes before each argument and none after the last, so a trailing empty argument ends the
  // text with a NUL, and an empty folder makes it start with one.
  const std::vector<Case> cases = {
      {"folder and arguments",
       "/home/user/내 기록",
       {"/usr/bin/kestol", "a b", ""},
       "/home/user/내 기록\0/usr/bin/kestol\0a b\0"s},
      {"no arguments", "/tmp", {}, "/tmp"},
      {"an unreadable folder", "", {"/usr/bin/kestol"}, "\0/usr/bin/kestol"s},
      {"ill-formed UTF-8", "/tmp/\xFF", {"\xE2\x82"}, "/tmp/" + FFFD + "\0"s + FFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_payload(c.folder, c.arguments), c.expected);
  }
}

TEST(PayloadTest, WritesUtf16WithEachUnpairedSurrogateAsAReplacement) {
  struct Case {
    std::string name;
    std::u16string text;
    std::string expected;
  };
  // In the last case the first high surrogate is followed by another high surrogate, so it is
  // replaced, and the second one pairs with the low surrogate.
  const std::vector<Case> cases = {
      {"Korean", u"C:\\내 기록", "C:\\내 기록"},
      {"a pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", u"a\xD800z", "a" + FFFD + "z"},
      {"a lone low surrogate", u"\xDC00z", FFFD + "z"},
      {"a high surrogate at the end", u"a\xDBFF", "a" + FFFD},
      {"two high surrogates, then a low one", u"\xD800\xD83D\xDE00", FFFD + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> arguments = {u"C:\\kestol.exe", c.text};
    // The text is both the folder and the second argument, so it appears on both sides of the
    // executable's path.
    EXPECT_EQ(write_payload(c.text, arguments), c.expected + "\0C:\\kestol.exe\0"s + c.expected);
  }
}

TEST(PayloadTest, ReadsBothFormatsKeepingEmptyParts) {
  struct Case {
    std::string name;
    std::uint64_t format;
    std::string bytes;
    Handoff expected;
  };
  // Format 1543 splits at every NUL, so n NULs give n+1 parts: the folder, then the arguments.
  // Format 1542 keeps only what comes before the first NUL and splits that at bars, which is why
  // "|" gives one empty argument while empty text gives none.
  const std::vector<Case> cases = {
      {"current format",
       1543,
       "/home/a b\0/usr/bin/kestol\0내 기록"s,
       {"/home/a b", {"/usr/bin/kestol", "내 기록"}}},
      {"only a folder", 1543, "/home", {"/home", {}}},
      {"nothing at all", 1543, "", {"", {}}},
      {"an empty folder", 1543, "\0/usr/bin/kestol"s, {"", {"/usr/bin/kestol"}}},
      {"a trailing separator", 1543, "/home\0a\0"s, {"/home", {"a", ""}}},
      {"empty arguments", 1543, "/home\0\0"s, {"/home", {"", ""}}},
      {"a bar is no separator in the current format", 1543, "/home\0a|b"s, {"/home", {"a|b"}}},
      {"older format up to the first NUL",
       1542,
       "C:\\폴더|a b|c\0junk|more\0"s,
       {"C:\\폴더", {"a b", "c"}}},
      {"older format without a NUL", 1542, "C:\\|a", {"C:\\", {"a"}}},
      {"older format, trailing separator", 1542, "C:\\|a|", {"C:\\", {"a", ""}}},
      {"older format, only a separator", 1542, "|", {"", {""}}},
      {"older format, NUL first", 1542, "\0C:\\|a"s, {"", {}}},
      {"ill-formed UTF-8 in every part",
       1543,
       "\xC3\0\xE2\x82\0\xFF\xFE"s,
       {FFFD, {FFFD, FFFD + FFFD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_payload(c.format, c.bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->working_folder, c.expected.working_folder);
    EXPECT_EQ(read->arguments, c.expected.arguments);
  }
}

// A value whose low 32 bits are 1543 is still refused, so the whole 64-bit format is compared.
TEST(PayloadTest, IgnoresEveryOtherFormat) {
  for (std::uint64_t format : {0ull, 1541ull, 1544ull, (1ull << 32) | 1543ull})
    EXPECT_FALSE(read_payload(format, "/home\0a"s)) << format;
}

// Well-formed input comes back unchanged, including an empty folder and a trailing empty argument.
TEST(PayloadTest, WhatIsWrittenReadsBackTheSame) {
  const std::vector<Handoff> cases = {
      {"/home/user", {"/usr/bin/kestol", "--flag", "내 기록", " spaced ", ""}},
      {"", {"/usr/bin/kestol"}},
      {"C:\\Program Files\\Kestol", {}},
  };
  for (const Handoff& handoff : cases)
    EXPECT_EQ(
        read_payload(FORMAT_CURRENT, write_payload(handoff.working_folder, handoff.arguments)),
        handoff);
}

TEST(PayloadTest, CarriesTheLaunchsStartupBeforeAPayloadOfTheCurrentFormat) {
  const std::string current = write_payload("/home", std::vector<std::string>{"/usr/bin/kestol"});
  // MAX_STARTUP_TEXT bytes is the longest value carried; one byte more is dropped.
  const std::string longest(MAX_STARTUP_TEXT, 'x');
  struct Case {
    std::string name;
    Startup startup;
    std::string written;  // before the payload of the current format
    Startup read;
  };
  // A value that cannot be carried is written as empty, and the other value and the payload are
  // kept, so the separators are always there.
  const std::vector<Case> cases = {
      {"both",
       {"kestol-12-host_TIME345", "7f1c"},
       "kestol-12-host_TIME345\0"
       "7f1c\0"s,
       {"kestol-12-host_TIME345", "7f1c"}},
      {"a startup id only", {"id", ""}, "id\0\0"s, {"id", ""}},
      {"an activation token only", {"", "token"}, "\0token\0"s, {"", "token"}},
      {"the longest carried", {longest, ""}, longest + "\0\0"s, {longest, ""}},
      {"one byte longer is dropped", {longest + "x", "token"}, "\0token\0"s, {"", "token"}},
      {"a control character is dropped", {"a\nb", "c\x7F"}, "\0\0"s, {"", ""}},
      {"ill-formed UTF-8 is dropped", {"\xFF", "기록"}, "\0기록\0"s, {"", "기록"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = write_startup_payload(c.startup, current);
    EXPECT_EQ(payload, c.written + current);
    auto read = read_startup_payload(payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Handoff{"/home", {"/usr/bin/kestol"}, c.read}));
  }
}

TEST(PayloadTest, ReadsTheStartupFormatAsItArrives) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Handoff> expected;
  };
  // Two NULs must come before the payload, or nothing is read; whatever follows them is read as a
  // current-format payload.
  const std::vector<Case> cases = {
      {"no separator", "id", std::nullopt},
      {"one separator", "id\0token"s, std::nullopt},
      {"nothing after the startup", "id\0token\0"s, Handoff{"", {}, {"id", "token"}}},
      {"a NUL is a separator, never part of a value", "id\0tok\0/home\0a\0"s,
       Handoff{"/home", {"a", ""}, {"id", "tok"}}},
      {"a value with a control character is dropped, the hand-off kept", "a\x01\0tok\0/home"s,
       Handoff{"/home", {}, {"", "tok"}}},
      {"a value over the limit is dropped", std::string(MAX_STARTUP_TEXT + 1, 'x') + "\0\0/home"s,
       Handoff{"/home", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_startup_payload(c.bytes), c.expected);
  }
}

TEST(PayloadTest, TheStartupComesFromTheEnvironmentAsTheDesktopSetsIt) {
  struct Case {
    std::string name;
    const char* startup_id;
    const char* activation_token;
    Startup expected;
  };
  // In the last case the tab in the startup id drops only that value, and the token is kept.
  const std::vector<Case> cases = {
      {"neither", nullptr, nullptr, {}},
      {"X11", "launcher-1-host-kestol-0_TIME99", nullptr, {"launcher-1-host-kestol-0_TIME99", ""}},
      {"Wayland", "a1b2", "a1b2", {"a1b2", "a1b2"}},
      {"a value that cannot be carried", "bad\tid", "token", {"", "token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or unsets both variables, so no value is left over from the case before.
    for (auto [name, value] : {std::pair{"DESKTOP_STARTUP_ID", c.startup_id},
                               std::pair{"XDG_ACTIVATION_TOKEN", c.activation_token}}) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    EXPECT_EQ(startup_from_environment(), c.expected);
  }
  // Cleared so that later tests in this process see neither variable.
  unsetenv("DESKTOP_STARTUP_ID");
  unsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace
}  // namespace kestol::single_instance
