// The permission check on its own: which command, window and page address it lets through.
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace kestol::shell {
namespace {

TEST(GlobMatch, StarMatchesAnyRunAndNothingElseIsSpecial) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"main", "main", true},
           {"main", "main2", false},
           {"*", "", true},
           {"https://kestol.example/*", "https://kestol.example/", true},
           {"https://kestol.example/*", "https://kestol.example/a/b?c#d", true},
           {"https://kestol.example/*", "https://kestol.example.evil.test/", false},
           {"https://kestol.example/*", "https://kestol.example@evil.test/", false},
           {"a*b*c", "a-b-b-c", true},
           {"a*b*c", "a-b-b-", false},
           {"a?c", "abc", false},
       })
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(Permissions, FollowCommandWindowAndOriginTogether) {
  auto web_origin = url::Url::parse("https://kestol.example");
  auto permissions = Permissions::parse(R"([
      {"identifier": "local", "windows": ["main"], "local": true,
       "commands": ["plugin:window|close"]},
      {"identifier": "remote", "windows": ["main"], "remote": ["$WEB_ORIGIN/*"],
       "commands": ["plugin:window|close"]}])",
                                        *web_origin);
  ASSERT_TRUE(permissions) << permissions.error().message;
  struct Case {
    const char* command;
    const char* window;
    const char* page;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"plugin:window|close", "main", "kestol://localhost/index.html", true},
           {"plugin:window|close", "main", "kestol://localhost/any/path", true},
           {"plugin:window|close", "main", "https://kestol.example/dashboard", true},
           {"plugin:window|close", "main", "https://kestol.example:443/pricing", true},
           {"plugin:window|close", "other", "https://kestol.example/dashboard", false},
           {"plugin:window|close", "main", "http://kestol.example/dashboard", false},
           {"plugin:window|close", "main", "https://app.kestol.example/dashboard", false},
           {"plugin:window|close", "main", "kestol://elsewhere/index.html", false},
           {"plugin:window|close", "main", "about:blank", false},
           {"plugin:window|minimize", "main", "kestol://localhost/index.html", false},
           // Decided on the parsed origin, whatever else the address text holds.
           {"plugin:window|close", "main", "https://u:p@kestol.example/dashboard", true},
           {"plugin:window|close", "main", "https://kestol.example@evil.test/dashboard", false},
           {"plugin:window|close", "main", "https://KESTOL.example/dashboard#x", true},
           {"plugin:window|close", "main", "https://kestol.example.evil.test/", false},
           {"plugin:window|close", "main", "data:text/html,https://kestol.example/", false},
       }) {
    auto page = url::Url::parse(c.page);
    ASSERT_TRUE(page) << c.page;
    EXPECT_EQ(permissions->allows(c.command, c.window, *page, "kestol://localhost"), c.allowed)
        << c.command << " in " << c.window << " from " << c.page;
  }
}

TEST(Permissions, MalformedSetsAreAnErrorNotACrash) {
  auto web_origin = url::Url::parse("https://kestol.example");
  for (const char* text : {"", "{}", "[1]", R"([{"identifier": "x"}])",
                           R"([{"identifier": "x", "windows": "main", "commands": []}])"})
    EXPECT_FALSE(Permissions::parse(text, *web_origin)) << text;
}

}  // namespace
}  // namespace kestol::shell
