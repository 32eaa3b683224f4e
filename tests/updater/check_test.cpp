// The feed request and the feed document, against an HTTPS server on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support.h"
#include "updater/updater.h"
#include "updater_steps.h"

namespace kestol::updater::testing {
namespace {

using Level = log::Level;
using Entry = LogCapture::Entry;
using json = nlohmann::json;

// Log target that every updater record carries; texts() checks each captured entry against it, and
// expect_refused builds its expected error entry from it.
constexpr std::string_view TARGET = "kestol_updater";

using CheckResult = std::expected<std::optional<UpdateDescriptor>, Error>;

// A port on loopback that nothing listens on.
int closed_port() {
  // The address is zero-filled, so sin_port is 0 and bind lets the kernel pick a free loopback
  // port, which getsockname then reads back. The socket never listens and is closed before
  // returning, so a connection to that port should be refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Builds a feed in the flat form, where `url` and `signature` sit at the top level; the signature
// text is the same one entry() uses, and the descriptor test expects it back unchanged.
json flat_feed(std::string_view version) {
  return {{"version", version},
          {"url", "https://127.0.0.1/kestol-0.1.3.exe"},
          {"signature", "c2lnbmF0dXJl"}};
}

// One member of the `platforms` map: a loopback download address ending in `name`, with the same
// signature text as flat_feed.
json entry(std::string_view name) {
  return {{"url", fmt::format("https://127.0.0.1/{}", name)}, {"signature", "c2lnbmF0dXJl"}};
}

// Each test gets its own log capture and its own server; settings_for turns server paths into
// endpoint URLs, so check() talks only to this loopback HTTPS server.
class CheckTest : public ::testing::Test {
 protected:
  // Routes default to status 200 with a JSON content type. The loops below serve `/feed` again for
  // every case and expect the new body, so a later route for a path takes the place of the earlier
  // one.
  void serve(const std::string& path, const std::string& body, int status = 200) {
    server.route(path, Route{status, body, "application/json"});
  }
  // Endpoints keep the order of `paths`, which is the order check() asks them in, and the
  // fallthrough tests rely on that order.
  Settings settings_for(std::vector<std::string> paths) {
    std::vector<std::string> endpoints;
    for (const std::string& path : paths) endpoints.push_back(server.url(path));
    return test_settings(std::move(endpoints), pubkey);
  }
  // Shortcut for the common case: a single endpoint `/feed` answering 200 with `body`.
  CheckResult check_feed(const std::string& body) {
    serve("/feed", body);
    return check(settings_for({"/feed"}));
  }
  // The feed is refused with `error`, and that is the one error recorded.
  void expect_refused(const std::string& body, const std::string& error) {
    SCOPED_TRACE(body);
    // A capture opened here holds only this case's records, so the comparison below is not
    // disturbed by earlier cases, which the fixture-wide `records` still holds.
    LogCapture case_records;
    auto result = check_feed(body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, error);
    // The whole Error list must equal one entry: the refusal is logged once, with the `failed to
    // deserialize update response: ` prefix ahead of the same message the result carries.
    EXPECT_EQ(case_records.at(Level::Error),
              (std::vector<Entry>{{Level::Error, std::string(TARGET),
                                   "failed to deserialize update response: " + error}}));
  }
  // Collects the texts logged at `level` over the whole test; a wrong target is reported through
  // EXPECT_EQ without stopping the collection.
  std::vector<std::string> texts(Level level) const {
    std::vector<std::string> out;
    for (const Entry& entry : records.at(level)) {
      EXPECT_EQ(entry.target, TARGET);
      out.push_back(entry.text);
    }
    return out;
  }

  // Declared before `server`, so the capture is constructed first and sees anything logged from
  // then on, since members are built in declaration order.
  LogCapture records;
  Server server;
  // Key from the shared world(), passed to test_settings as the verifying public key; the
  // descriptor test checks that it comes back in update.verify.pubkey.
  const std::string pubkey = world().key.pubkey();
};

// A 204 is an answer, not a failure: the result is a success holding no update, and check() stops
// there, so `/second`, which would offer 0.1.3, is never requested.
TEST_F(CheckTest, NoContentMeansNoUpdateAndLaterEndpointsAreNotAsked) {
  serve("/feed", "", 204);
  serve("/second", flat_feed("0.1.3").dump());
  auto result = check(settings_for({"/feed", "/second"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(*result);
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/feed"});
  EXPECT_EQ(texts(Level::Debug),
            (std::vector<std::string>{"checking for updates " + server.url("/feed"),
                                      "update endpoint returned 204 No Content"}));
}

// A 500 fails the check with a generic fetch message, while the log records the status problem;
// the next test shows that a connection failure reports the client's own message instead.
TEST_F(CheckTest, ServerErrorIsNotANetworkError) {
  serve("/feed", "{}", 500);
  auto result = check(settings_for({"/feed"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(
      texts(Level::Error),
      std::vector<std::string>{"update endpoint did not respond with a successful status code"});
}

TEST_F(CheckTest, UnreachableEndpointFailsWithTheClientsError) {
  // closed_port gives a loopback port that nothing accepts on, so the failure comes from the
  // connection and not from an HTTP status.
  std::string endpoint = fmt::format("https://127.0.0.1:{}/feed", closed_port());
  auto result = check(test_settings({endpoint}, pubkey));
  ASSERT_FALSE(result);
  // Only the host is checked, since the exact wording comes from the HTTP client; the log line
  // must carry that same message after its prefix.
  EXPECT_NE(result.error().message.find("127.0.0.1"), std::string::npos) << result.error().message;
  EXPECT_EQ(texts(Level::Error),
            std::vector<std::string>{"failed to check for updates: " + result.error().message});
}

TEST_F(CheckTest, AsksTheNextEndpointAfterAFailureAndForgetsIt) {
  std::string unreachable = fmt::format("https://127.0.0.1:{}/feed", closed_port());
  serve("/broken", "{}", 500);
  serve("/unreadable", R"({"version": "0.1.3"})");
  serve("/good", flat_feed("0.1.3").dump());

  // Endpoints are tried in order: the connection failure and the 500 are passed over, and the
  // third endpoint's 0.1.3 becomes the result.
  auto found =
      check(test_settings({unreachable, server.url("/broken"), server.url("/good")}, pubkey));
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.1.3");

  // A later status error leaves the remembered document error in place.
  auto failed = check(settings_for({"/unreadable", "/broken"}));
  // Unlike a body that is not JSON, a missing field does not end the check, so `/broken` is still
  // asked before the call fails.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the `url` field was not set on the updater response");
}

TEST_F(CheckTest, BodyThatIsNotJsonEndsTheCheckAtOnce) {
  // A body that is not JSON fails the whole check at once: `/second` is never asked, as
  // server.paths() shows.
  serve("/feed", "<html>not json</html>");
  serve("/second", flat_feed("0.1.3").dump());
  auto result = check(settings_for({"/feed", "/second"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "the update response is not valid JSON: expected a value at byte 0");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/feed"});

  // Every way the text can break JSON, in plain words with the byte where it does.
  struct Case {
    std::string body;
    std::string problem;
  };
  // Byte positions count from zero. In `{"version": "0.1.3",}` the `{` is byte 0, the trailing
  // comma byte 19, and the `}` that stands where a key should start is byte 20. In `01` the number
  // ends after the leading zero, so the `1` at byte 7 is a stray character inside the object. A
  // lone surrogate is reported at byte 13, the quote just past the escape, and an unclosed string
  // at byte 11, the end of the text.
  const Case cases[] = {
      {"", "unexpected end of the text at byte 0"},
      {R"({"version": "0.1.3",})", "expected a key in double quotes at byte 20"},
      {R"({"version" "0.1.3"})", "expected ':' after a key at byte 11"},
      {R"({"version": "0.1.3"} {})", "unexpected text after the value at byte 21"},
      {R"(["a" "b"])", "expected ',' or ']' in an array at byte 5"},
      {"{\"v\": \"a\tb\"}", "a control character in a string at byte 8"},
      {"{\"v\": \"caf\xE9\"}", "invalid UTF-8 at byte 10"},
      {R"({"v": "\ud800"})", "a lone surrogate in \\u escapes at byte 13"},
      {R"({"v": "\x"})", "an invalid escape in a string at byte 8"},
      {R"({"v": 01})", "expected ',' or '}' in an object at byte 7"},
      {R"({"v": 1.})", "expected a digit after '.' at byte 8"},
      {R"({"v": tru})", "expected a value at byte 6"},
      {R"({"v": "open)", "a string is not closed at byte 11"},
  };
  // check_feed serves each body on the same `/feed` route in turn; SCOPED_TRACE names the body of
  // a failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto broken = check_feed(c.body);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "the update response is not valid JSON: " + c.problem);
  }

  // JSON nested deeper than any feed document is refused before anything walks it.
  auto deep = check_feed(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "the update response nests values more than 128 levels deep");
}

TEST_F(CheckTest, RefusesDocumentsThatBreakTheFeedFormat) {
  // The expected messages for relative addresses come from url::Url::parse itself, so these cases
  // follow that parser's wording instead of repeating it.
  const std::string relative_error = url::Url::parse("/kestol.exe").error().message;
  const std::string signature = R"("signature": "c2ln")";
  const std::string address = R"("url": "https://127.0.0.1/k.exe")";
  struct Case {
    std::string body;
    std::string error;
  };
  // `name` is read as `version`, so giving both, or either one twice, is a duplicate `version`. A
  // missing top-level `url` or `signature` gets its own message, while a missing platform
  // signature is a `missing field` with its dotted path. `url: null` is a wrong type, though
  // `notes` allows null. A repeated platform key is called a duplicate platform. In `pub_date`,
  // `2024-05-01` fills bytes 0 to 9, so byte 10 must be `T`, and byte 19 is the end of
  // `2024-05-01T10:00:00`, where a zone must follow.
  const Case cases[] = {
      {"[]", "invalid type: the update response is not a JSON object"},
      {"{" + address + "," + signature + "}", "missing field `version`"},
      {R"({"version": 3,)" + address + "," + signature + "}",
       "invalid type for `version`: expected a string"},
      {R"({"version": "0.1",)" + address + "," + signature + "}",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version": "0.1.3", "name": "0.1.3",)" + address + "," + signature + "}",
       "duplicate field `version`"},
      {R"({"version": "0.1.3", "version": "0.1.4",)" + address + "," + signature + "}",
       "duplicate field `version`"},
      {R"({"name": "0.1.3", "name": "0.1.3",)" + address + "," + signature + "}",
       "duplicate field `version`"},
      {R"({"version": "0.1.3",)" + address + "," + signature + "," + signature + "}",
       "duplicate field `signature`"},
      {R"({"version": "0.1.3",)" + signature + "}",
       "the `url` field was not set on the updater response"},
      {R"({"version": "0.1.3",)" + address + "}",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "0.1.3", "url": null,)" + signature + "}",
       "invalid type for `url`: expected a string"},
      {R"({"version": "0.1.3", "notes": 5,)" + address + "," + signature + "}",
       "invalid type for `notes`: expected a string or null"},
      {R"({"version": "0.1.3", "pub_date": "yesterday",)" + address + "," + signature + "}",
       "invalid value for `pub_date`: expected a 4-digit year at byte 0"},
      {R"({"version": "0.1.3", "pub_date": "2024-02-30T10:00:00Z",)" + address + "," + signature +
           "}",
       "invalid value for `pub_date`: the day is out of range"},
      {R"({"version": "0.1.3", "pub_date": "2024-05-01 10:00:00Z",)" + address + "," + signature +
           "}",
       "invalid value for `pub_date`: expected 'T' at byte 10"},
      {R"({"version": "0.1.3", "pub_date": "2024-05-01T10:00:00",)" + address + "," + signature +
           "}",
       "invalid value for `pub_date`: expected 'Z' or an offset at byte 19"},
      {R"({"version": "0.1.3", "url": "/kestol.exe",)" + signature + "}",
       "invalid value for `url`: " + relative_error},
      // The top-level address must be absolute even where the map form does not use it.
      {R"({"version": "0.1.3", "url": "/kestol.exe", "platforms": {}})",
       "invalid value for `url`: " + relative_error},
      {R"({"version": "0.1.3", "platforms": []})",
       "invalid type for `platforms`: expected an object or null"},
      {R"({"version": "0.1.3", "platforms": {"windows-x86_64": "https://127.0.0.1/k.exe"}})",
       "invalid type for `platforms.windows-x86_64`: expected an object"},
      {R"({"version": "0.1.3", "platforms": {"windows-x86_64": {)" + address + "}}}",
       "missing field `platforms.windows-x86_64.signature`"},
      {R"({"version": "0.1.3", "platforms": {"windows-x86_64": {"url": "k.exe",)" + signature +
           "}}}",
       "invalid value for `platforms.windows-x86_64.url`: " +
           url::Url::parse("k.exe").error().message},
      {R"({"version": "0.1.3", "platforms": {"windows-x86_64": {)" + address + "," + signature +
           "}, \"windows-x86_64\": {" + address + "," + signature + "}}}",
       "duplicate platform `windows-x86_64`"},
      {R"({"version": "0.1.3", "platforms": {"windows-x86_64": {)" + address + "," + address + "," +
           signature + "}}}",
       "duplicate field `platforms.windows-x86_64.url`"},
  };
  // Each case runs through expect_refused, so each must fail with exactly one logged error.
  for (const Case& c : cases) expect_refused(c.body, c.error);
}

TEST_F(CheckTest, AcceptsNullsUnknownKeysAndNumbersBeyondRangeWhereNothingReadsThem) {
  // These bodies pass: nulls in optional fields, unknown members holding numbers too large for a
  // double, a leap second with a fraction, a `+02:00` offset, `name` standing for `version`, and
  // escapes that form a surrogate pair.
  for (std::string_view body : {
           R"({"version": "0.1.3", "notes": null, "pub_date": null, "platforms": null,
               "url": "https://127.0.0.1/k.exe", "signature": "c2ln"})",
           R"({"version": "0.1.3", "pub_date": "2024-05-01T23:59:60.25Z", "notes": "수정",
               "url": "https://127.0.0.1/k.exe", "signature": "c2ln",
               "extra": {"a": 1, "b": [1e999999, -1e999999, 1e-999999, 123456789012345678901234]},
               "size": 1e999999, "escaped": "\ud83d\ude00\u00e9\n"})",
           R"({"name": "0.1.3", "pub_date": "2024-05-02T01:59:60+02:00",
               "url": "https://127.0.0.1/k.exe", "signature": "c2ln"})",
       }) {
    SCOPED_TRACE(std::string(body));
    auto result = check_feed(std::string(body));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(*result);
  }
  // Where a string is read, such a number is the wrong type like any other.
  auto notes = check_feed(R"({"version": "0.1.3", "notes": 1e999999,
                              "url": "https://127.0.0.1/k.exe", "signature": "c2ln"})");
  // `notes` is read, so 1e999999 fails there with the same message the number 5 gets in the
  // refusal test.
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "invalid type for `notes`: expected a string or null");
}

// A key given twice anywhere, even under keys the reader ignores, makes the document invalid: a
// first duplicate in an ignored member must not hide a second `version`, `url` or platform.
TEST_F(CheckTest, RefusesAKeyGivenTwiceWhereverItStands) {
  const std::string rest = R"("url": "https://127.0.0.1/k.exe", "signature": "c2ln")";
  const std::string entry = R"({"url": "https://127.0.0.1/k.exe", "signature": "c2ln"})";
  struct Case {
    std::string body;
    std::string error;
  };
  // The first duplicate in document order is the one reported, even when a later duplicate is
  // `version`, `url` or a platform. Paths join object keys with `.` and mark each array level with
  // `[]`, so `c` inside two nested arrays under `extra.deep` is `extra.deep[][].c`.
  const Case cases[] = {
      {R"({"extra": {"a": 1, "a": 2}, "version": "0.1.3", "version": "9.9.9", )" + rest + "}",
       "duplicate field `extra.a`"},
      {R"({"extra": {"a": 1, "a": 2}, "version": "0.1.3", "url": "https://127.0.0.1/evil.exe", )" +
           rest + "}",
       "duplicate field `extra.a`"},
      {R"({"extra": {"a": 1, "a": 2}, "version": "0.1.3", "platforms": {"windows-x86_64": )" +
           entry + R"(, "windows-x86_64": )" + entry + "}}",
       "duplicate field `extra.a`"},
      {R"({"list": [{"b": 1, "b": 2}], "version": "0.1.3", "version": "9.9.9", )" + rest + "}",
       "duplicate field `list[].b`"},
      {R"({"version": "0.1.3", "notes": "x", )" + rest +
           R"(, "extra": {"deep": [[{"c": 1, "c": 1}]]}})",
       "duplicate field `extra.deep[][].c`"},
      {R"({"version": "0.1.3", )" + rest + R"(, "extra": 1, "extra": 1})",
       "duplicate field `extra`"},
  };
  for (const Case& c : cases) expect_refused(c.body, c.error);
}

TEST_F(CheckTest, ChoosesThePackageByTheFallbackPlatformList) {
  struct Case {
    std::string name;
    json document;
    std::string package_kind;
    std::string url;  // expected package address, or empty for the error below
    std::string error;
  };
  // `both` carries the flat `url` together with a platforms map; the map entry is chosen, so the
  // flat address goes unused.
  json both = flat_feed("0.1.3");
  both["platforms"] = {{"windows-x86_64", entry("from-map.exe")}};
  // The messages show the search order: for package kind `nsis` the key with the kind comes first,
  // then the plain `windows-x86_64` key. A kind of `unknown` drops the kind key, so an `-nsis`
  // entry is not found.
  const std::string missing =
      R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found )"
      "in the response `platforms` object";
  // In `kind key first` the plain key comes before the kind key in the document, yet the kind key
  // is still chosen, so the order of the fallback list decides and not the order of members.
  const Case cases[] = {
      {"flat form", flat_feed("0.1.3"), "nsis", "https://127.0.0.1/kestol-0.1.3.exe", ""},
      {"kind key",
       {{"version", "0.1.3"}, {"platforms", {{"windows-x86_64-nsis", entry("n.exe")}}}},
       "nsis",
       "https://127.0.0.1/n.exe",
       ""},
      {"plain key",
       {{"version", "0.1.3"}, {"platforms", {{"windows-x86_64", entry("w.exe")}}}},
       "nsis",
       "https://127.0.0.1/w.exe",
       ""},
      {"kind key first",
       {{"version", "0.1.3"},
        {"platforms",
         {{"windows-x86_64", entry("w.exe")}, {"windows-x86_64-nsis", entry("n.exe")}}}},
       "nsis",
       "https://127.0.0.1/n.exe",
       ""},
      {"map form wins", both, "nsis", "https://127.0.0.1/from-map.exe", ""},
      {"other kind only",
       {{"version", "0.1.3"}, {"platforms", {{"windows-x86_64-msi", entry("m.msi")}}}},
       "nsis",
       "",
       missing},
      {"unknown kind skips the kind key",
       {{"version", "0.1.3"}, {"platforms", {{"windows-x86_64-nsis", entry("n.exe")}}}},
       "unknown",
       "",
       R"(None of the fallback platforms `["windows-x86_64"]` were found in the response )"
       "`platforms` object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("/feed", c.document.dump());
    Settings settings = settings_for({"/feed"});
    // package_kind is set after settings_for, so each case gets its own fallback list.
    settings.build.package_kind = c.package_kind;
    auto result = check(settings);
    // An empty expected address marks a case that must fail with its `error`.
    if (c.url.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->download_url, c.url);
  }
}

TEST_F(CheckTest, RecordsTheSearchForEachPlatformKey) {
  // Only the plain key exists, so both fallback keys are searched for and logged before it is
  // found.
  check_feed(
      json{{"version", "0.1.3"}, {"platforms", {{"windows-x86_64", entry("w.exe")}}}}.dump());
  std::vector<std::string> debug = texts(Level::Debug);
  // Exactly five Debug records, in this order: the request, the raw response, the parsed response,
  // and one search line for each fallback key.
  ASSERT_EQ(debug.size(), 5u);
  EXPECT_EQ(debug[0], "checking for updates " + server.url("/feed"));
  EXPECT_TRUE(debug[1].starts_with("update response: {")) << debug[1];
  EXPECT_TRUE(debug[2].starts_with("parsed release response {")) << debug[2];
  EXPECT_EQ(debug[3], "Searching for updater target 'windows-x86_64-nsis' in release data");
  EXPECT_EQ(debug[4], "Searching for updater target 'windows-x86_64' in release data");
}

TEST_F(CheckTest, OffersOnlyNewerVersions) {
  struct Case {
    std::string offered;
    bool allow_downgrades;
    std::optional<std::string> update;
  };
  // The current version is 0.1.2. Build metadata makes `0.1.2+1` count as newer, a pre-release of
  // 0.1.3 is newer, and `0.1.2-rc.1` sorts before 0.1.2, so it is not offered. Leading `v`
  // characters, even two of them, are stripped from the offered version. With downgrades allowed,
  // an older 0.1.1 is offered, but the same 0.1.2 still is not.
  const Case cases[] = {
      {"0.1.2", false, std::nullopt},
      {"0.1.2+1", false, "0.1.2+1"},
      {"0.1.3-beta.1", false, "0.1.3-beta.1"},
      {"0.1.1", false, std::nullopt},
      {"0.1.2-rc.1", false, std::nullopt},
      {"v0.1.3", false, "0.1.3"},
      {"vv0.1.3", false, "0.1.3"},
      {"0.1.1", true, "0.1.1"},
      {"0.1.2", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    serve("/feed", flat_feed(c.offered).dump());
    Settings settings = settings_for({"/feed"});
    settings.allow_downgrades = c.allow_downgrades;
    auto result = check(settings);
    ASSERT_TRUE(result) << result.error().message;
    // Comparing has_value on both sides also covers the no-update cases, where the result is a
    // success holding nothing.
    ASSERT_EQ(result->has_value(), c.update.has_value());
    if (c.update) {
      EXPECT_EQ((*result)->version, *c.update);
      EXPECT_EQ((*result)->current_version, "0.1.2");
    }
  }
}

TEST_F(CheckTest, DescriptorCarriesTheFeedAndTheSettings) {
  // The `v` prefix is gone from update.version, while raw_json keeps the document as served, so
  // parsing it back gives equal JSON.
  json document = {{"version", "v0.1.3"},
                   {"notes", "고침"},
                   {"pub_date", "2024-05-01T12:00:00Z"},
                   {"platforms", {{"windows-x86_64-nsis", entry("n.exe")}}}};
  serve("/feed", document.dump());
  Settings settings = settings_for({"/feed"});
  // The install settings come through to the descriptor unchanged; relaunch is not set here and
  // still comes back true.
  settings.install.windows_install_mode = WindowsInstallMode::Quiet;
  settings.install.program_args = {"--one", "two words"};
  auto result = check(settings);
  ASSERT_TRUE(result && *result);
  const UpdateDescriptor& update = **result;
  EXPECT_EQ(update.version, "0.1.3");
  EXPECT_EQ(update.current_version, "0.1.2");
  EXPECT_EQ(update.download_url, "https://127.0.0.1/n.exe");
  EXPECT_EQ(update.signature, "c2lnbmF0dXJl");
  EXPECT_EQ(update.platform, "windows-x86_64-nsis");
  EXPECT_EQ(update.notes, "고침");
  EXPECT_EQ(update.pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(json::parse(update.raw_json), document);
  // app_name and the transport CA file come from the settings, not from the feed.
  EXPECT_EQ(update.app_name, "케스톨");
  EXPECT_EQ(update.verify.pubkey, pubkey);
  EXPECT_EQ(update.install.windows_install_mode, WindowsInstallMode::Quiet);
  EXPECT_EQ(update.install.program_args, settings.install.program_args);
  EXPECT_TRUE(update.install.relaunch);
  EXPECT_EQ(update.transport.ca_file, world().ca_file.string());
}

TEST_F(CheckTest, SendsTheAcceptAndUserAgentHeaders) {
  check_feed(flat_feed("0.1.3").dump());
  auto requests = server.requests("/feed");
  ASSERT_EQ(requests.size(), 1u);
  // Exactly one Accept header is sent, so the default is not doubled.
  EXPECT_EQ(requests[0].count("Accept"), 1u);
  EXPECT_EQ(requests[0].find("Accept")->second, "application/json");
  // The User-Agent carries the current version from the settings.
  EXPECT_EQ(requests[0].find("User-Agent")->second, "kestol-updater/0.1.2");

  // A configured Accept header takes the place of the default one.
  Settings settings = settings_for({"/feed"});
  // The configured key is lowercase `accept`, yet it still replaces the default `Accept`, so
  // header names are matched without regard to case; other headers are sent alongside.
  settings.transport.headers = {{"accept", "text/plain"}, {"X-Channel", "stable"}};
  check(settings);
  // server.requests keeps every request made to a path, so the second call is the second element.
  requests = server.requests("/feed");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].count("Accept"), 1u);
  EXPECT_EQ(requests[1].find("Accept")->second, "text/plain");
  EXPECT_EQ(requests[1].find("X-Channel")->second, "stable");
}

TEST_F(CheckTest, FillsThePlaceholdersOfTheEndpoint) {
  // Registered under the decoded path: the `+` in the version is sent as `%2B`, and the server
  // matches the route after decoding.
  serve("/windows/x86_64/1.0.0+5/nsis", "", 204);  // the server decodes the path
  // Every placeholder is filled, including `current_version` a second time in the query string.
  Settings settings = test_settings(
      {server.url(
          "/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?v={{current_version}}")},
      pubkey);
  settings.build.current_version = "1.0.0+5";
  auto result = check(settings);
  ASSERT_TRUE(result) << result.error().message;
  // targets() returns the raw request target, which shows the version encoded in both places; the
  // Debug log shows the same encoded address.
  EXPECT_EQ(server.targets(),
            std::vector<std::string>{"/windows/x86_64/1.0.0%2B5/nsis?v=1.0.0%2B5"});
  EXPECT_EQ(texts(Level::Debug).front(),
            "checking for updates " + server.url("/windows/x86_64/1.0.0%2B5/nsis?v=1.0.0%2B5"));
}

// Each case starts its own server presenting one of world()'s certificates and answering 204, so a
// success means the TLS handshake was accepted.
TEST(CheckTransportTest, ChecksCertificatesAndHostNames) {
  struct Case {
    std::string name;
    const ServerCertificate* certificate;
    bool extra_anchor;
    bool accept_invalid_certs;
    bool accept_invalid_hostnames;
    bool reachable;
  };
  // Without the extra anchor only the system store is used, and it does not trust the test
  // authority; each dangerous flag is tried against the failure it names.
  const Case cases[] = {
      {"trusted through the extra anchor", &world().trusted, true, false, false, true},
      {"system store only", &world().trusted, false, false, false, false},
      {"unknown authority", &world().untrusted, true, false, false, false},
      {"unknown authority, accepted", &world().untrusted, true, true, false, true},
      {"other host name", &world().wrong_host, true, false, false, false},
      {"other host name, accepted", &world().wrong_host, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(c.certificate);
    server.route("/feed", Route{204});
    Settings settings = test_settings({server.url("/feed")}, world().key.pubkey());
    // Clearing ca_file leaves only the system trust store.
    if (!c.extra_anchor) settings.transport.ca_file.clear();
    settings.transport.dangerous_accept_invalid_certs = c.accept_invalid_certs;
    settings.transport.dangerous_accept_invalid_hostnames = c.accept_invalid_hostnames;
    auto result = check(settings);
    EXPECT_EQ(result.has_value(), c.reachable) << (result ? "" : result.error().message);
    // Every refused handshake must produce an error message that starts with `SSL`.
    if (!c.reachable && !result) {
      EXPECT_EQ(result.error().message.find("SSL"), 0u) << result.error().message;
    }
  }
}

TEST(CheckTransportTest, ReportsAnExtraTrustAnchorThatCannotBeRead) {
  Server server;
  server.route("/feed", Route{204});
  Settings settings = test_settings({server.url("/feed")}, world().key.pubkey());
  // A file that does not exist fails the check, and the message names the path.
  settings.transport.ca_file = (world().dir / "missing.pem").string();
  auto result = check(settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "the certificate file " + settings.transport.ca_file + " could not be read");
}

TEST(SettingsTest, RefusesEndpointsThatAreNotHttpsUnlessAllowed) {
  // A server built with a null certificate speaks plain HTTP.
  Server plain(nullptr);
  plain.route("/feed", Route{200, flat_feed("0.1.3").dump(), "application/json"});
  Settings settings = test_settings({plain.url("/feed")}, world().key.pubkey());
  // obtain and check_settings refuse the http endpoint with the same message; once the insecure
  // flag is set, check fetches the feed over plain HTTP and finds 0.1.3.
  auto refused = obtain(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The configured updater endpoint must use a secure protocol like `https`.");
  auto checked = check_settings(settings);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, refused.error().message);

  settings.transport.dangerous_insecure_transport_protocol = true;
  auto result = check(settings);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(*result);
}

TEST(SettingsTest, RefusesWhatCannotMakeAnUpdater) {
  Settings settings = test_settings({}, world().key.pubkey());
  auto without_endpoints = obtain(settings);
  ASSERT_FALSE(without_endpoints);
  EXPECT_EQ(without_endpoints.error().message, "Updater does not have any endpoints set.");
  settings.endpoints = {"https://127.0.0.1/feed"};
  // `0.1` is not a full version, so obtain refuses it, just as it refuses an empty endpoint list.
  settings.build.current_version = "0.1";
  EXPECT_FALSE(obtain(settings));
  settings.build.current_version = "0.1.2";
  auto updater = obtain(settings);
  ASSERT_TRUE(updater);
  // A working updater points at an executable that exists on disk.
  EXPECT_TRUE(std::filesystem::exists(updater->executable_path()));
}

TEST(SettingsTest, ComesFromTheBuildConfiguration) {
  // This test program links a configuration packaged as "deb".
  auto settings = settings_from_config();
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->endpoints,
            std::vector<std::string>{"https://download.kestol.example/desktop/stable.json"});
  EXPECT_EQ(settings->verify.pubkey, config::UPDATE_PUBKEY);
  EXPECT_FALSE(settings->verify.require_signed_version);
  EXPECT_EQ(settings->install.windows_install_mode, WindowsInstallMode::Quiet);
  EXPECT_TRUE(settings->install.relaunch);
  EXPECT_FALSE(settings->allow_downgrades);
  EXPECT_FALSE(settings->transport.dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->transport.dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->transport.dangerous_accept_invalid_hostnames);
  EXPECT_TRUE(settings->transport.ca_file.empty());
  EXPECT_EQ(settings->build.current_version, "0.1.2");
  EXPECT_EQ(settings->build.target, build_target());
  EXPECT_EQ(settings->build.arch, build_arch());
  EXPECT_EQ(settings->build.package_kind, "deb");
  EXPECT_EQ(settings->app_name, "케스톨");
}

TEST(SettingsTest, NamesTheBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(build_target(), "linux");
  EXPECT_EQ(build_arch(), "x86_64");
#endif
  // Each known kind comes back as itself.
  for (std::string_view kind : {"deb", "rpm", "appimage", "msi", "nsis"}) {
    EXPECT_EQ(package_kind(kind), kind);
  }
  // A build that names no kind has none; a word that is not a kind is refused with the list.
  EXPECT_EQ(package_kind(""), "unknown");
  // Matching is exact: upper case, a trailing space and the word `unknown` itself are all refused,
  // though an empty marker yields `unknown`.
  for (std::string_view marker : {"NSIS", "zip", "deb ", "unknown"}) {
    auto kind = package_kind(marker);
    ASSERT_FALSE(kind) << marker;
    EXPECT_EQ(kind.error().message,
              fmt::format("'{}' is not a package kind; the kinds are deb, rpm, appimage, msi, nsis",
                          marker));
  }
}

}  // namespace
}  // namespace kestol::updater::testing
