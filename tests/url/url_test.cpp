// The address library as the program uses it: the values derived at start, the origin
// string, the same-origin test and the addresses the navigation rules meet; then the
// page-visible parts, failures as values, and robustness on any input.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_cases.h"

namespace {

using kestol::url::origin_string;
using kestol::url::same_origin;
using kestol::url::Url;

constexpr std::string_view kWebOrigin = "https://kestol.example";
constexpr std::string_view kStartPath = "/dashboard";
constexpr std::string_view kLocalAppOrigin = "kestol://localhost/";

Url parsed(std::string_view input) {
  auto url = Url::parse(input);
  EXPECT_TRUE(url.has_value()) << input << ": " << (url ? "" : url.error().message);
  return url ? *url : Url{};
}

// --- The values derived at start --------------------------------------------------------------

TEST(WebOrigin, WithoutAPathGainsASlash) {
  Url web_origin = parsed(kWebOrigin);
  EXPECT_EQ(web_origin.href(), "https://kestol.example/");
  EXPECT_EQ(web_origin.pathname(), "/");
}

TEST(WebOrigin, StartAddressIsTheOriginFollowedByTheStartPath) {
  auto start = parsed(kWebOrigin).join(kStartPath);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->href(), "https://kestol.example/dashboard");
}

TEST(WebOrigin, APathIsKeptInTheOriginButNotInTheStartAddress) {
  Url web_origin = parsed("https://kestol.example/app/");
  EXPECT_EQ(web_origin.href(), "https://kestol.example/app/");
  auto start = web_origin.join(kStartPath);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->href(), "https://kestol.example/dashboard");

  Url no_slash = parsed("https://kestol.example/app");
  EXPECT_EQ(no_slash.href(), "https://kestol.example/app");
  EXPECT_EQ(no_slash.join(kStartPath)->href(), "https://kestol.example/dashboard");
}

TEST(WebOrigin, DefaultPortWrittenOutIsDropped) {
  Url web_origin = parsed("https://kestol.example:443");
  EXPECT_EQ(web_origin.href(), "https://kestol.example/");
  EXPECT_EQ(web_origin.port(), "");
  EXPECT_EQ(web_origin.port_number(), std::nullopt);
}

TEST(AppPage, JoiningTheEmptyPathLeavesTheLocalAppOriginUnchanged) {
  Url app_origin = parsed(kLocalAppOrigin);
  auto app_page = app_origin.join("");
  ASSERT_TRUE(app_page);
  EXPECT_EQ(app_page->href(), "kestol://localhost/");
  EXPECT_EQ(*app_page, app_origin);
  auto index = app_origin.join("index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->href(), "kestol://localhost/index.html");
}

// --- Origin string and the ASCII serialisation of an origin -------------------------------------

struct OriginStringCase {
  std::string_view address;
  std::string_view origin_string;
  std::string_view serialized_origin;
};

class OriginStrings : public testing::TestWithParam<OriginStringCase> {};

TEST_P(OriginStrings, AsTheStartMarkerWritesThem) {
  Url url = parsed(GetParam().address);
  EXPECT_EQ(origin_string(url), GetParam().origin_string);
  EXPECT_EQ(url.origin().serialize(), GetParam().serialized_origin);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OriginStrings,
    testing::Values(
        OriginStringCase{"kestol://localhost/", "kestol://localhost", "null"},
        OriginStringCase{"kestol://localhost/index.html", "kestol://localhost", "null"},
        OriginStringCase{"kestol://localhost:8080/x", "kestol://localhost:8080", "null"},
        OriginStringCase{"https://kestol.example/", "https://kestol.example",
                         "https://kestol.example"},
        OriginStringCase{"https://kestol.example:443/dashboard", "https://kestol.example",
                         "https://kestol.example"},
        OriginStringCase{"https://kestol.example:8443/dashboard", "https://kestol.example:8443",
                         "https://kestol.example:8443"},
        OriginStringCase{"http://kestol.example:80/", "http://kestol.example",
                         "http://kestol.example"},
        OriginStringCase{"http://kestol.example:443/", "http://kestol.example:443",
                         "http://kestol.example:443"},
        OriginStringCase{"https://user:pw@kestol.example/", "https://kestol.example",
                         "https://kestol.example"},
        OriginStringCase{"https://케스톨.example/", "https://xn--9t4b19tl4b.example",
                         "https://xn--9t4b19tl4b.example"},
        OriginStringCase{"http://[::1]:3000/", "http://[::1]:3000", "http://[::1]:3000"},
        OriginStringCase{"http://127.1:3000/", "http://127.0.0.1:3000", "http://127.0.0.1:3000"},
        OriginStringCase{"about:blank", "about://", "null"},
        OriginStringCase{"mailto:support@kestol.example", "mailto://", "null"},
        OriginStringCase{"data:text/html,x", "data://", "null"},
        OriginStringCase{"file:///C:/x", "file://", "null"},
        OriginStringCase{"blob:https://kestol.example/uuid", "blob://", "https://kestol.example"}));

TEST(Origin, TupleOrOpaque) {
  auto web = parsed("https://kestol.example:8443/x").origin();
  EXPECT_FALSE(web.opaque);
  EXPECT_EQ(web.scheme, "https");
  EXPECT_EQ(web.host, "kestol.example");
  EXPECT_EQ(web.port, 8443);
  EXPECT_TRUE(parsed("about:blank").origin().opaque);
  EXPECT_EQ(kestol::url::Origin{}.serialize(), "null");
}

TEST(Origin, OfABlobIsTheOriginOfItsInnerAddress) {
  auto blob = parsed("blob:https://kestol.example/0d2f3b24-6c1e-4a8f-9b3c-5a1d2e3f4a5b");
  EXPECT_EQ(blob.scheme(), "blob");
  EXPECT_EQ(blob.pathname(), "https://kestol.example/0d2f3b24-6c1e-4a8f-9b3c-5a1d2e3f4a5b");
  EXPECT_FALSE(blob.origin().opaque);
  EXPECT_EQ(blob.origin().serialize(), "https://kestol.example");
  EXPECT_TRUE(same_origin(blob, parsed(kWebOrigin)));
  // Only http and https inner addresses give a blob a tuple origin.
  EXPECT_TRUE(parsed("blob:kestol://localhost/x").origin().opaque);
  EXPECT_TRUE(parsed("blob:file:///x").origin().opaque);
  EXPECT_TRUE(parsed("blob:not an address").origin().opaque);
}

// --- Same origin --------------------------------------------------------------------------------

struct SameOriginCase {
  std::string_view a;
  std::string_view b;
  bool same;
};

class SameOrigin : public testing::TestWithParam<SameOriginCase> {};

TEST_P(SameOrigin, AsTheNavigationRulesDefineIt) {
  Url a = parsed(GetParam().a);
  Url b = parsed(GetParam().b);
  EXPECT_EQ(same_origin(a, b), GetParam().same) << GetParam().a << " vs " << GetParam().b;
  EXPECT_EQ(same_origin(b, a), GetParam().same) << "symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SameOrigin,
    testing::Values(
        SameOriginCase{"https://kestol.example/", "https://kestol.example/dashboard", true},
        SameOriginCase{"https://kestol.example/", "https://kestol.example:443/dashboard", true},
        SameOriginCase{"https://kestol.example/", "https://KESTOL.example/x?y#z", true},
        SameOriginCase{"https://kestol.example/", "https://user:pw@kestol.example/", true},
        SameOriginCase{"http://kestol.example/", "http://kestol.example:80/", true},
        SameOriginCase{"https://kestol.example/", "http://kestol.example/", false},
        SameOriginCase{"https://kestol.example/", "https://kestol.example:8443/", false},
        SameOriginCase{"https://kestol.example/", "https://www.kestol.example/", false},
        SameOriginCase{"https://kestol.example/", "https://app.kestol.example/", false},
        SameOriginCase{"https://kestol.example/", "https://kestol.example.evil.example/", false},
        SameOriginCase{"https://kestol.example/", "wss://kestol.example/", false},
        SameOriginCase{"https://kestol.example/", "blob:https://kestol.example/uuid", true},
        SameOriginCase{"https://kestol.example/", "blob:http://kestol.example/uuid", false},
        SameOriginCase{"https://kestol.example/", "about:blank", false},
        SameOriginCase{"about:blank", "about:blank", false},
        SameOriginCase{"data:,x", "data:,x", false},
        SameOriginCase{"kestol://localhost/", "kestol://localhost/", false},
        SameOriginCase{"file:///C:/x", "file:///C:/x", false},
        SameOriginCase{"https://münchen.example/", "https://xn--mnchen-3ya.example/", true},
        SameOriginCase{"http://127.0.0.1/", "http://0x7f.1/", true},
        SameOriginCase{"http://[::1]/", "http://[0:0::1]:80/", true}));

// --- The addresses of the navigation table -------------------------------------------------------

struct NavigationCase {
  std::string_view address;
  std::string_view scheme;
  std::string_view pathname;
  bool same_as_web_origin;
  bool app_page_origin;  // its origin string is the app page's
};

class NavigationAddresses : public testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationAddresses, ParseToTheSchemePathAndOriginTheHooksRead) {
  const NavigationCase& c = GetParam();
  Url web_origin = parsed(kWebOrigin);
  Url app_page = *parsed(kLocalAppOrigin).join("");
  Url url = parsed(c.address);
  EXPECT_EQ(url.scheme(), c.scheme);
  EXPECT_EQ(url.pathname(), c.pathname);
  EXPECT_EQ(same_origin(url, web_origin), c.same_as_web_origin);
  EXPECT_EQ(origin_string(url) == origin_string(app_page), c.app_page_origin);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationAddresses,
    testing::Values(
        // rule 1: the web origin, in-window paths (the path decision is the hook's)
        NavigationCase{"https://kestol.example/dashboard", "https", "/dashboard", true, false},
        NavigationCase{"https://kestol.example/dashboard?tab=2", "https", "/dashboard", true,
                       false},
        NavigationCase{"https://kestol.example/dashboard/reports/2024#x", "https",
                       "/dashboard/reports/2024", true, false},
        NavigationCase{"https://kestol.example/dashboard/", "https", "/dashboard/", true, false},
        NavigationCase{"https://kestol.example/login", "https", "/login", true, false},
        NavigationCase{"https://kestol.example/auth/callback?code=1", "https", "/auth/callback",
                       true, false},
        NavigationCase{"https://kestol.example/api/items", "https", "/api/items", true, false},
        NavigationCase{"https://kestol.example:443/dashboard", "https", "/dashboard", true, false},
        NavigationCase{"https://kestol.example/a/../dashboard", "https", "/dashboard", true, false},
        // the web origin, paths that are not in-window
        NavigationCase{"https://kestol.example/", "https", "/", true, false},
        NavigationCase{"https://kestol.example", "https", "/", true, false},
        NavigationCase{"https://kestol.example/dashboards", "https", "/dashboards", true, false},
        NavigationCase{"https://kestol.example/apis", "https", "/apis", true, false},
        NavigationCase{"https://kestol.example/Dashboard", "https", "/Dashboard", true, false},
        NavigationCase{"https://kestol.example/pricing", "https", "/pricing", true, false},
        // rule 2: the app page's origin, whatever the path
        NavigationCase{"kestol://localhost/", "kestol", "/", false, true},
        NavigationCase{"kestol://localhost/index.html", "kestol", "/index.html", false, true},
        NavigationCase{"kestol://localhost/any/path?q#f", "kestol", "/any/path", false, true},
        NavigationCase{"kestol://localhost:8080/", "kestol", "/", false, false},
        // rule 3: other http and https addresses
        NavigationCase{"http://kestol.example/dashboard", "http", "/dashboard", false, false},
        NavigationCase{"https://www.kestol.example/dashboard", "https", "/dashboard", false, false},
        NavigationCase{"https://kestol.example:8443/dashboard", "https", "/dashboard", false,
                       false},
        NavigationCase{"https://other.example/", "https", "/", false, false},
        // rule 4: mailto
        NavigationCase{"mailto:support@kestol.example", "mailto", "support@kestol.example", false,
                       false},
        NavigationCase{"MAILTO:Support@Kestol.Example?subject=Hi", "mailto",
                       "Support@Kestol.Example", false, false},
        // rule 5: every other scheme
        NavigationCase{"about:blank", "about", "blank", false, false},
        NavigationCase{"data:text/html,<p>x</p>", "data", "text/html,<p>x</p>", false, false},
        NavigationCase{"blob:https://other.example/uuid", "blob", "https://other.example/uuid",
                       false, false},
        NavigationCase{"file:///C:/Users/x.html", "file", "/C:/Users/x.html", false, false},
        NavigationCase{"tel:+82-2-123-4567", "tel", "+82-2-123-4567", false, false},
        NavigationCase{"javascript:alert(1)", "javascript", "alert(1)", false, false}));

TEST(NavigationAddresses, ABlobOfTheWebOriginIsOfTheSameOriginButNotHttp) {
  Url blob = parsed("blob:https://kestol.example/uuid");
  EXPECT_EQ(blob.scheme(), "blob");
  EXPECT_TRUE(same_origin(blob, parsed(kWebOrigin)));
  EXPECT_FALSE(blob.is_special());
}

// --- The parts a page sees ----------------------------------------------------------------------

TEST(Parts, EveryGetterOfAFullAddress) {
  Url url = parsed("HTTPS://us%20er:pa:ss@Kestol.Example:8443/a/./b/../c?q=1 2#frag ment");
  EXPECT_EQ(url.href(), "https://us%20er:pa%3Ass@kestol.example:8443/a/c?q=1%202#frag%20ment");
  EXPECT_EQ(url.protocol(), "https:");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "us%20er");
  EXPECT_EQ(url.password(), "pa%3Ass");
  EXPECT_EQ(url.host(), "kestol.example:8443");
  EXPECT_EQ(url.hostname(), "kestol.example");
  EXPECT_EQ(url.port(), "8443");
  EXPECT_EQ(url.port_number(), 8443);
  EXPECT_EQ(url.pathname(), "/a/c");
  EXPECT_EQ(url.search(), "?q=1%202");
  EXPECT_EQ(url.hash(), "#frag%20ment");
  EXPECT_TRUE(url.has_host());
  EXPECT_TRUE(url.is_special());
}

TEST(Parts, EmptyQueryAndFragmentAreInTheHrefButNotTheGetters) {
  Url url = parsed("https://kestol.example/x?#");
  EXPECT_EQ(url.href(), "https://kestol.example/x?#");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.hash(), "");
}

TEST(Parts, UsernameWithoutPasswordAndPasswordWithoutUsername) {
  Url user = parsed("https://user@kestol.example/");
  EXPECT_EQ(user.username(), "user");
  EXPECT_EQ(user.password(), "");
  EXPECT_EQ(user.href(), "https://user@kestol.example/");
  Url pass = parsed("https://:secret@kestol.example/");
  EXPECT_EQ(pass.username(), "");
  EXPECT_EQ(pass.password(), "secret");
  EXPECT_EQ(pass.href(), "https://:secret@kestol.example/");
}

TEST(Parts, OpaqueAndHostlessAddresses) {
  Url mail = parsed("mailto:support@kestol.example?subject=Hello World");
  EXPECT_FALSE(mail.has_host());
  EXPECT_FALSE(mail.is_special());
  EXPECT_EQ(mail.host(), "");
  EXPECT_EQ(mail.pathname(), "support@kestol.example");
  EXPECT_EQ(mail.search(), "?subject=Hello%20World");

  Url empty_host = parsed("kestol:///x");
  EXPECT_TRUE(empty_host.has_host());
  EXPECT_EQ(empty_host.host(), "");
  EXPECT_EQ(empty_host.pathname(), "/x");

  // A path that starts with an empty segment is kept from reading as a host.
  Url dotted = parsed("kestol:/.//x");
  EXPECT_EQ(dotted.href(), "kestol:/.//x");
  EXPECT_EQ(dotted.pathname(), "//x");
  EXPECT_FALSE(dotted.has_host());
  EXPECT_EQ(dotted.join("y")->href(), "kestol:/.//y");
}

TEST(Parts, ADefaultConstructedUrlAnswersEveryGetter) {
  Url url;
  EXPECT_EQ(url.href(), "");
  EXPECT_EQ(url.protocol(), "");
  EXPECT_EQ(url.username(), "");
  EXPECT_EQ(url.password(), "");
  EXPECT_EQ(url.host(), "");
  EXPECT_EQ(url.port(), "");
  EXPECT_EQ(url.pathname(), "");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.hash(), "");
  EXPECT_TRUE(url.origin().opaque);
}

// --- Failures are values ------------------------------------------------------------------------

struct FailureCase {
  std::string_view input;
  std::string_view message;
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, CarryAShortDescription) {
  auto url = Url::parse(GetParam().input);
  ASSERT_FALSE(url.has_value()) << url->href();
  EXPECT_EQ(url.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Failures,
    testing::Values(FailureCase{"", "missing scheme"}, FailureCase{"/dashboard", "missing scheme"},
                    FailureCase{"https://", "missing host"},
                    FailureCase{"https://user@/", "missing host after credentials"},
                    FailureCase{"https://a b/", "forbidden host code point"},
                    FailureCase{"https://kestol.example:99999/", "port out of range"},
                    FailureCase{"https://kestol.example:8a/", "invalid port"},
                    FailureCase{"http://1.2.3.256/", "invalid IPv4 address"},
                    FailureCase{"http://[::1/", "invalid IPv6 address"},
                    FailureCase{"https://é.xn--abc/", "invalid international domain name"},
                    FailureCase{"https://xn--abc^/", "forbidden host code point"},
                    FailureCase{"https://%C2%AD/", "invalid host"}));

TEST(Failures, ARelativeAddressAgainstAnOpaqueBaseNeedsAFragment) {
  Url mail = parsed("mailto:a@b");
  EXPECT_FALSE(mail.join("x").has_value());
  EXPECT_EQ(mail.join("#x")->href(), "mailto:a@b#x");
}

// --- International names: UTS #46 as the standard's domain-to-ASCII calls it ------------------

TEST(Domains, InternationalNamesBecomeASCII) {
  EXPECT_EQ(parsed("https://케스톨.example/").hostname(), "xn--9t4b19tl4b.example");
  EXPECT_EQ(parsed("https://MÜNCHEN.example/").hostname(), "xn--mnchen-3ya.example");
  EXPECT_EQ(parsed("https://faß.de/").hostname(), "xn--fa-hia.de");  // non-transitional
  EXPECT_EQ(parsed("https://ＫＥＳＴＯＬ．ｅｘａｍｐｌｅ/").hostname(), "kestol.example");
  // Rules the standard switches off: hyphens, ASCII punctuation, DNS lengths.
  EXPECT_EQ(parsed("https://ab--é.example/").hostname(), "xn--ab---epa.example");
  EXPECT_EQ(parsed("https://é'.example/").hostname(), "xn--'-9fa.example");
  EXPECT_EQ(parsed("https://é" + std::string(70, 'a') + ".example/").hostname(),
            "xn--" + std::string(70, 'a') + "-9cg.example");
}

// The host table that the Windows build runs too (tests/win32/url_host_test.cpp); here every
// name goes through ICU.
class HostNames : public testing::TestWithParam<kestol::url::test::HostCase> {};

TEST_P(HostNames, FollowTheStandardsDomainToAscii) {
  const auto& answer = GetParam().answer;
  auto url = Url::parse(GetParam().address);
  if (answer.refused) {
    EXPECT_FALSE(url.has_value()) << "hostname " << url->hostname();
  } else {
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->hostname(), answer.hostname);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostNames, testing::ValuesIn(kestol::url::test::kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Known divergences from the reference, pinned so that a change is noticed: code points
// assigned after the Unicode version of ICU's tables are refused, and ICU refuses Punycode of
// labels past 1000 code points (the reference has no limit).
TEST(Domains, KnownDivergencesFollowIcu) {
  EXPECT_FALSE(Url::parse("https://\U0002EBF0.example/").has_value());
  EXPECT_FALSE(Url::parse("https://\u1806.example/").has_value());
  std::string long_label;
  for (int i = 0; i < 2000; ++i) long_label += "é";
  EXPECT_FALSE(Url::parse("https://" + long_label + "/").has_value());
}

// International names are converted label by label; the bidi rule still reaches across labels:
// once any label is right-to-left (a Hebrew letter, an Arabic letter or digit, or an A-label
// that stands for one), every label of the name must keep it, whichever side it stands on.
TEST(Domains, TheBidiRuleSpansEveryLabel) {
  struct Case {
    std::string_view host;
    std::optional<std::string_view> hostname;  // nullopt: refused
  };
  const Case cases[] = {
      {"1a.\u05d0", std::nullopt},
      {"\u05d0.1a", std::nullopt},
      {"1a.\u00e9", "1a.xn--9ca"},
      {"\u00e9.\u05d0\u05d1.a1", "xn--9ca.xn--4dbc.a1"},
      {"xn--4db.\u00e9.1a", std::nullopt},
      {"xn--4db.\u00e9.a", "xn--4db.xn--9ca.a"},
      {"\u00e9\u3002\u05d0\u3002a1", "xn--9ca.xn--4db.a1"},
      {"\u05d0\u30021a", std::nullopt},
      {"a\u0661.\u00e9", std::nullopt},
      {"\u00e9.\u0627\u0661", "xn--9ca.xn--mgb0j"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse("https://" + std::string(c.host) + "/");
    if (!c.hostname) {
      EXPECT_FALSE(url.has_value()) << c.host << " became " << url->hostname();
    } else {
      ASSERT_TRUE(url.has_value()) << c.host << ": " << url.error().message;
      EXPECT_EQ(url->hostname(), *c.hostname) << c.host;
    }
  }
}

// --- Robustness: any input, never a crash, and serialisations that parse back -------------------

uint32_t next_random(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

TEST(Robustness, RandomInputsParseOrFailAndHrefsAreStable) {
  static constexpr std::string_view kPieces[] = {
      "/", "\\", ":",  "@",         "?",     "#",       ".",      "..",  "%",    "%2e",
      "[", "]",  "::", "a",         "C:",    "|",       " ",      "\t",  "\xff", "é",
      "1", "0x", "ß",  "xn--",      "http:", "file:",   "//",     "255", "\x01", "\xed\xa0\x80",
      "-", "'",  "\"", "localhost", "%zz",   "kestol:", "mailto:"};
  const Url bases[] = {parsed("https://kestol.example/a/b?c#d"), parsed("file:///C:/a/b"),
                       parsed("kestol://localhost/x"), parsed("mailto:a@b"), parsed("foo:/a")};
  uint32_t state = 0x4b455354;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    int length = static_cast<int>(next_random(state) % 12);
    for (int k = 0; k < length; ++k) input += kPieces[next_random(state) % std::size(kPieces)];
    const Url* base = (i % 3 == 0) ? nullptr : &bases[next_random(state) % std::size(bases)];
    auto url = Url::parse(input, base);
    if (!url) {
      EXPECT_FALSE(url.error().message.empty());
      continue;
    }
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << input << " -> " << url->href();
    EXPECT_EQ(again->href(), url->href()) << input;
    EXPECT_EQ(again->origin().serialize(), url->origin().serialize()) << input;
    // Any address, opaque or not, is a base for a fragment.
    auto with_fragment = url->join("#x");
    ASSERT_TRUE(with_fragment.has_value()) << url->href();
    std::string_view href = url->href();
    EXPECT_EQ(with_fragment->href(), std::string(href.substr(0, href.find('#'))) + "#x");
  }
}

TEST(Robustness, InvalidUtf8BecomesTheReplacementCharacter) {
  EXPECT_EQ(parsed("https://kestol.example/\xff").pathname(), "/%EF%BF%BD");
  EXPECT_EQ(parsed("https://kestol.example/?\xed\xa0\x80").search(),
            "?%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://\xff.example/").has_value());
}

TEST(Robustness, NulBytesAreData) {
  std::string input = "https://kestol.example/a";
  input += '\0';
  input += "b";
  EXPECT_EQ(parsed(input).pathname(), "/a%00b");
  EXPECT_FALSE(Url::parse(std::string("https://a\0b/", 12)).has_value());
}

TEST(Robustness, LongInputs) {
  std::string path(1 << 20, 'a');
  Url url = parsed("https://kestol.example/" + path);
  EXPECT_EQ(url.pathname().size(), path.size() + 1);
  std::string dots;
  for (int i = 0; i < 100000; ++i) dots += "/..";
  EXPECT_EQ(parsed("https://kestol.example/a" + dots).pathname(), "/");
  std::string at_signs(100000, '@');
  EXPECT_EQ(parsed("https://" + at_signs + "kestol.example/").hostname(), "kestol.example");
  std::string labels;
  for (int i = 0; i < 50000; ++i) labels += "é.";
  EXPECT_TRUE(Url::parse("https://" + labels + "example/").has_value());
}

}  // namespace
