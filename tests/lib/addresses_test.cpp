// The addresses the program derives from its build-time constants at start.
#include <gtest/gtest.h>

#include "config/config.h"
#include "lib/addresses.h"

namespace kestol {
namespace {

TEST(StartAddresses, DerivedFromTheWebOriginAsWritten) {
  struct Case {
    const char* web_origin;
    const char* serialised;  // what the startup record shows
    const char* start;
  };
  for (const Case& c : std::vector<Case>{
           {"https://kestol.example", "https://kestol.example/",
            "https://kestol.example/dashboard"},
           {"https://kestol.example/", "https://kestol.example/",
            "https://kestol.example/dashboard"},
           // A path of its own stays in the web origin, but not in the start address.
           {"https://kestol.example/app/", "https://kestol.example/app/",
            "https://kestol.example/dashboard"},
           {"https://KESTOL.example:443", "https://kestol.example/",
            "https://kestol.example/dashboard"},
           {"https://kestol.example:8443", "https://kestol.example:8443/",
            "https://kestol.example:8443/dashboard"},
       }) {
    auto origin = parse_web_origin(c.web_origin);
    ASSERT_TRUE(origin) << c.web_origin;
    // The href ends in a slash even when the constant has none, as the first two cases show.
    EXPECT_EQ(origin->href(), c.serialised);
    // The start path replaces any path of the origin's own, so the third case's "/app/" is gone
    // here.
    auto start = start_address(*origin, config::START_PATH);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->href(), c.start);
  }
}

TEST(StartAddresses, AppPageIsTheLocalOriginWithItsRootPath) {
  auto page = app_page_address("kestol://localhost/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->href(), "kestol://localhost/");
  // The origin string drops the trailing slash that the href keeps.
  EXPECT_EQ(url::origin_string(*page), "kestol://localhost");
  auto windows_page = app_page_address("http://kestol.localhost/");
  ASSERT_TRUE(windows_page);
  EXPECT_EQ(url::origin_string(*windows_page), "http://kestol.localhost");
}

// Each failing input yields an error that begins with its own fixed prefix, so the message names
// which constant was wrong.
TEST(StartAddresses, AConstantThatDoesNotParseNamesItself) {
  auto origin = parse_web_origin("https://exa mple.test");
  ASSERT_FALSE(origin);
  EXPECT_TRUE(origin.error().starts_with("WEB_ORIGIN은 올바른 주소다: ")) << origin.error();
  auto page = app_page_address("not an address");
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().starts_with("앱 페이지 주소는 올바르다: ")) << page.error();
  // A valid origin here makes sure the failure can only come from the start path.
  auto web = parse_web_origin("https://kestol.example");
  auto start = start_address(*web, "//[bad");
  ASSERT_FALSE(start);
  EXPECT_TRUE(start.error().starts_with("START_PATH는 올바른 경로다: ")) << start.error();
}

}  // namespace
}  // namespace kestol
