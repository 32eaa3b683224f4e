// Which addresses stay in the main window; everything else leaves it.
#include <gtest/gtest.h>

#include "lib/navigation.h"

namespace kestol {
namespace {

TEST(InWindowPaths, ListedPathsAndWhatLiesBelowThem) {
  for (const char* path : {"/dashboard", "/dashboard/", "/dashboard/a/b", "/login",
                           "/auth/callback", "/api", "/api/items"})
    EXPECT_TRUE(is_in_window_path(path)) << path;
  for (const char* path : {"/", "", "/dashboards", "/Dashboard", "/apis", "/pricing",
                           "/dashboard.html", "dashboard", "/x/dashboard"})
    EXPECT_FALSE(is_in_window_path(path)) << path;
}

TEST(Navigation, OnlyTheAppPageAndInWindowPagesOfTheWebOriginStay) {
  auto web_origin = url::Url::parse("https://kestol.example/");
  ASSERT_TRUE(web_origin);
  struct Case {
    const char* address;
    bool stays;
  };
  for (const Case& c : std::vector<Case>{
           {"https://kestol.example/dashboard", true},
           {"https://kestol.example/dashboard?tab=2#top", true},
           {"https://kestol.example/dashboard/records/7", true},
           {"https://kestol.example:443/dashboard", true},
           {"https://kestol.example/login", true},
           {"kestol://localhost/index.html", true},
           {"kestol://localhost/any/path?x", true},
           {"https://kestol.example/", false},
           {"https://kestol.example/dashboards", false},
           {"https://kestol.example/pricing", false},
           {"http://kestol.example/dashboard", false},
           {"https://app.kestol.example/dashboard", false},
           {"https://kestol.example:8443/dashboard", false},
           {"https://example.org/", false},
           {"mailto:help@kestol.example", false},
           {"about:blank", false},
           {"data:text/html,hi", false},
           {"blob:https://kestol.example/0b8e", false},
           {"kestol://elsewhere/index.html", false},
           {"file:///etc/passwd", false},
       }) {
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(stays_in_window(*address, *web_origin, "kestol://localhost"), c.stays) << c.address;
  }
}

}  // namespace
}  // namespace kestol
