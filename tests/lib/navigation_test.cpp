// Which addresses stay in the main window; everything else leaves it. One table of addresses is
// put to the navigation rules and to the content rules generated from the same scopes, which the
// engine applies before any request: both must answer alike.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "lib/navigation.h"

namespace kestol {
namespace {

// A listed path counts only whole or followed by a slash, and case matters. "/dashboards" and
// "/dashboard.html" fail although they begin with "/dashboard", and so does "/Dashboard". A path
// without its leading slash fails, and so does one with the name further down, such as
// "/x/dashboard".
TEST(InWindowPaths, ListedPathsAndWhatLiesBelowThem) {
  for (const char* path : {"/dashboard", "/dashboard/", "/dashboard/a/b", "/login",
                           "/auth/callback", "/api", "/api/items"})
    EXPECT_TRUE(is_in_window_path(path)) << path;
  for (const char* path : {"/", "", "/dashboards", "/Dashboard", "/apis", "/pricing",
                           "/dashboard.html", "dashboard", "/x/dashboard"})
    EXPECT_FALSE(is_in_window_path(path)) << path;
}

// One row of the policy: the web origin the window is set up for, an address as a page might ask
// for it, and whether that address must stay in the window.
struct Case {
  const char* web_origin;
  const char* address;
  bool stays;
};

// Rows are judged on the parsed address, not its text. A default port, the case of scheme or host,
// user and password, and dot segments (also when written "%2e%2e") change nothing. Other percent
// escapes are not undone, so "/dash%62oard" leaves. A query or fragment never supplies the path,
// and a differing scheme, host or port leaves. The app page's scheme stays on host localhost with
// any path or none, but not with a port or another host.
const std::vector<Case> POLICY = {
    {"https://kestol.example/", "https://kestol.example/dashboard", true},
    {"https://kestol.example/", "https://kestol.example/dashboard?tab=2#top", true},
    {"https://kestol.example/", "https://kestol.example/dashboard#top", true},
    {"https://kestol.example/", "https://kestol.example/dashboard/records/7", true},
    {"https://kestol.example/", "https://kestol.example:443/dashboard", true},
    {"https://kestol.example/", "HTTPS://KESTOL.Example/dashboard", true},
    {"https://kestol.example/", "https://kestol.example/login", true},
    {"https://kestol.example/", "https://kestol.example/auth", true},
    {"https://kestol.example/", "https://kestol.example/api/items?x=1", true},
    {"https://kestol.example/", "https://u:p@kestol.example/dashboard/", true},
    {"https://kestol.example/", "https://kestol.example/pricing/../dashboard", true},
    {"https://kestol.example/", "https://kestol.example/pricing/%2e%2e/dashboard", true},
    {"https://kestol.example/", "https://kestol.example/dashboard/../pricing", false},
    {"https://kestol.example/", "https://kestol.example/dash%62oard", false},
    {"https://kestol.example/", "https://kestol.example/%64ashboard", false},
    {"https://kestol.example/", "https://kestol.example/", false},
    {"https://kestol.example/", "https://kestol.example", false},
    {"https://kestol.example/", "https://kestol.example/?dashboard", false},
    {"https://kestol.example/", "https://kestol.example/#/dashboard", false},
    {"https://kestol.example/", "https://kestol.example/dashboards", false},
    {"https://kestol.example/", "https://kestol.example/Dashboard", false},
    {"https://kestol.example/", "https://kestol.example/DASHBOARD", false},
    {"https://kestol.example/", "https://kestol.example/apis", false},
    {"https://kestol.example/", "https://kestol.example/pricing", false},
    {"https://kestol.example/", "https://kestol.example/logout", false},
    {"https://kestol.example/", "https://kestol.example/x/dashboard", false},
    {"https://kestol.example/", "http://kestol.example/dashboard", false},
    {"https://kestol.example/", "https://app.kestol.example/dashboard", false},
    {"https://kestol.example/", "https://kestol.example.evil.test/dashboard", false},
    {"https://kestol.example/", "https://kestolXexample/dashboard", false},
    {"https://kestol.example/", "https://kestol.example@evil.test/dashboard", false},
    {"https://kestol.example/", "https://evil.test/https://kestol.example/dashboard", false},
    {"https://kestol.example/", "https://kestol.example:8443/dashboard", false},
    {"https://kestol.example/", "https://example.org/", false},
    {"https://kestol.example/", "mailto:help@kestol.example", false},
    {"https://kestol.example/", "tel:+8221234", false},
    {"https://kestol.example/", "about:blank", false},
    {"https://kestol.example/", "data:text/html,https://kestol.example/dashboard", false},
    {"https://kestol.example/", "blob:https://kestol.example/0b8e", false},
    {"https://kestol.example/", "file:///dashboard", false},
    {"https://kestol.example/", "javascript:'https://kestol.example/dashboard'", false},
    {"https://kestol.example/", "kestol://localhost/index.html", true},
    {"https://kestol.example/", "kestol://localhost/index.html#https://kestol.example/", true},
    {"https://kestol.example/", "kestol://localhost/any/path?x", true},
    {"https://kestol.example/", "kestol://localhost", true},
    {"https://kestol.example/", "kestol://localhost:1/index.html", false},
    {"https://kestol.example/", "kestol://localhostx/index.html", false},
    {"https://kestol.example/", "kestol://elsewhere/index.html", false},
    {"https://kestol.example/", "KESTOL://localhost/index.html", true},
    // A loopback origin with a port, as the tests build it.
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080/dashboard", true},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/", true},
    {"http://127.0.0.1:8080", "http://127.0.0.1:80/dashboard", false},
    {"http://127.0.0.1:8080", "http://127.0.0.1:18080/dashboard", false},
    {"http://127.0.0.1:8080", "http://127.0.0.1/dashboard", false},
    {"http://127.0.0.1:8080", "http://127.0.0.10:8080/dashboard", false},
    {"http://127.0.0.1:8080", "http://127a0a0a1:8080/dashboard", false},
    {"http://127.0.0.1:8080", "http://localhost:8080/dashboard", false},
    {"http://127.0.0.1:8080", "http://2130706433:8080/dashboard", true},
    {"http://127.0.0.1:8080", "http://u@127.0.0.1:8080/login", true},
    {"http://127.0.0.1:8080", "https://127.0.0.1:8080/dashboard", false},
};

// Fails the test on text that does not parse but still hands back a usable Url. One bad row is
// then reported and the loop goes on to the next, instead of reading an empty optional.
url::Url parsed(const char* text) {
  auto address = url::Url::parse(text);
  EXPECT_TRUE(address) << text;
  return address ? *address : *url::Url::parse("about:invalid");
}

TEST(Navigation, OnlyTheAppPageAndInWindowPagesOfTheWebOriginStay) {
  // The third argument is the app page's origin. In the loopback rows the port must match exactly.
  // A host written as a single number stays, so the comparison is on the address the parser makes
  // of the host, not on its text.
  for (const Case& c : POLICY)
    EXPECT_EQ(stays_in_window(parsed(c.address), parsed(c.web_origin), "kestol://localhost"),
              c.stays)
        << c.address;
}

// The content rules as the engine applies them to a document load: the last matching rule
// decides, an "ignore-previous-rules" lifting every block before it.
bool rules_let_through(const nlohmann::json& rules, std::string_view context,
                       const std::string& address) {
  // Starts unblocked, so an address that no document rule in this context matches goes through.
  // For example, a block-everything rule followed by an ignore-previous-rules rule that matches
  // "/dashboard" leaves that address unblocked.
  bool blocked = false;
  for (const auto& rule : rules) {
    const auto& trigger = rule["trigger"];
    // Both fields are compared as whole arrays, so a rule that lists other resource types besides
    // "document", or other contexts besides this one, is skipped here.
    if (trigger["resource-type"] != nlohmann::json{"document"}) continue;
    if (trigger["load-context"] != nlohmann::json{context}) continue;
    auto flags = std::regex::ECMAScript;
    // A filter matches regardless of case unless its rule sets this flag to true. Telling
    // "/dashboard" from "/Dashboard" in the table needs that flag.
    if (!trigger.value("url-filter-is-case-sensitive", false)) flags |= std::regex::icase;
    if (!std::regex_search(address, std::regex(trigger["url-filter"].get<std::string>(), flags)))
      continue;
    blocked = rule["action"]["type"] == "block";
  }
  return !blocked;
}

// Rules are rebuilt from each row's origin and applied to href(), the parsed and serialized text.
// Both rule sets thus see the same normalized address for a row.
TEST(Navigation, TheEnginesRulesAnswerAsTheNavigationRulesDo) {
  for (const Case& c : POLICY) {
    const url::Url origin = parsed(c.web_origin);
    auto rules = nlohmann::json::parse(
        shell::content_rule_list(in_window_scopes(origin, "kestol://localhost")));
    EXPECT_EQ(rules_let_through(rules, "top-frame", parsed(c.address).href()), c.stays)
        << c.address;
  }
}

// Frames inside a page may load web, about:, data: and blob: documents of any origin, even plain
// http on the web origin's host. No other scheme is allowed: mail, phone, files, the app page's
// own scheme, ftp, javascript and the look-alike "httpx" are all refused.
TEST(Navigation, EmbeddedFramesLoadOnlyWebDocuments) {
  auto rules = nlohmann::json::parse(shell::content_rule_list(
      in_window_scopes(parsed("https://kestol.example/"), "kestol://localhost")));
  for (const char* address :
       {"https://example.org/", "http://kestol.example/pricing", "about:blank", "about:srcdoc",
        "data:text/html,hi", "blob:https://example.org/0b8e"})
    EXPECT_TRUE(rules_let_through(rules, "child-frame", address)) << address;
  for (const char* address : {"mailto:help@kestol.example", "tel:+8221234", "file:///etc/passwd",
                              "kestol://localhost/index.html", "ftp://example.org/",
                              "javascript:alert(1)", "httpx://example.org/"})
    EXPECT_FALSE(rules_let_through(rules, "child-frame", address)) << address;
}

// For in-window paths of the web origin, the hook answers the app page's index.html followed by
// '#' and the whole failed address, with its query and fragment kept. A base given with a trailing
// slash gives no double slash. Other paths, the app page itself and other origins answer nullopt.
TEST(Navigation, AFailedInWindowPageGivesWayToTheAppPageThatReturnsThere) {
  auto hook = load_failure_hook(parsed("https://kestol.example/"), "kestol://localhost/");
  EXPECT_EQ(hook(parsed("https://kestol.example/dashboard/records?x=1#y")),
            "kestol://localhost/index.html#https://kestol.example/dashboard/records?x=1#y");
  EXPECT_EQ(hook(parsed("https://kestol.example/pricing")), std::nullopt);
  EXPECT_EQ(hook(parsed("kestol://localhost/index.html")), std::nullopt);
  EXPECT_EQ(hook(parsed("https://example.org/dashboard")), std::nullopt);
}

}  // namespace
}  // namespace kestol
