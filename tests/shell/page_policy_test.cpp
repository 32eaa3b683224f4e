// The page policy on its own: the shared table of cases (which the Windows scenarios put through
// the page layer too), then what failed loads, lost engine processes, bridge messages, presses on
// the border and the build's engine features turn into.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "shell/page_policy.h"

namespace kestol::shell {
namespace {

// One case of the shared table (page_policy_cases.json).
struct Case {
  std::string name;
  // TopLevel, Frame, NewWindow, RefusedNavigation, Credentials or BridgeCall
  std::string kind;
  // Parsed with url::Url::parse in decide; text that does not parse counts as refused.
  std::string address;
  bool top = false;  // from the top-level document rather than an embedded frame
  bool gesture = false;
  bool redirect = false;  // the next hop of a redirect
  bool allowed = false;
};

// Reads the table from the path the build defines as KESTOL_POLICY_CASES. A missing or malformed
// file makes nlohmann's parse throw. Each call reads the file again.
nlohmann::json case_table() {
  std::ifstream file(KESTOL_POLICY_CASES);
  return nlohmann::json::parse(file);
}

std::vector<Case> cases() {
  const nlohmann::json table = case_table();
  std::vector<Case> all;
  // at() throws on a missing field, so every row needs all fields but "redirect", which defaults
  // to false.
  for (const auto& item : table.at("cases"))
    all.push_back({item.at("name"), item.at("kind"), item.at("address"), item.at("top"),
                   item.at("gesture"), item.value("redirect", false), item.at("allowed")});
  return all;
}

// The order matters: decide reads scopes[1] as the local app origin. The web origin keeps four
// in-window paths; the local origin has an empty path list.
std::vector<DocumentScope> main_window_scopes() {
  const nlohmann::json table = case_table();
  return {
      DocumentScope{table.at("web_origin"), {"/dashboard", "/login", "/auth", "/api"}},
      DocumentScope{table.at("local_origin"), {}},
  };
}

// Passes each case to the one policy function for its kind. Scopes come from the table again on
// every call.
bool decide(const Case& c) {
  const auto scopes = main_window_scopes();
  auto address = url::Url::parse(c.address);
  // An address that does not parse is refused, so such a row passes only when its table entry says
  // not allowed.
  if (!address) return false;
  if (c.kind == "TopLevel") return top_level_may_load(scopes, *address);
  // A frame is judged by its address and the app origin, not by the window's scopes.
  if (c.kind == "Frame") return frame_may_show(*address, scopes[1].origin);
  if (c.kind == "NewWindow") return hands_out(NewWindowRequest{c.top, c.gesture});
  if (c.kind == "RefusedNavigation")
    return hands_out(RefusedNavigation{.user_gesture = c.gesture, .redirect = c.redirect});
  if (c.kind == "Credentials")
    return may_ask_credentials(scopes, {url::origin_string(*address), false});
  // The second flag is false, so the bridge call counts as off the shell's channel. The top-level
  // flag alone decides, as InternalMessagesOnlyOnTheShellsChannelOfTheTopLevelDocument also shows
  // for BridgeCall.
  if (c.kind == "BridgeCall") return accepts(PageMessageKind::BridgeCall, {c.top, false});
  // A kind the table names but decide does not know fails the test, not merely the case.
  ADD_FAILURE() << "no such kind of case: " << c.kind;
  return false;
}

class SharedCases : public testing::TestWithParam<Case> {};

TEST_P(SharedCases, DecideAsTheTableSays) {
  EXPECT_EQ(decide(GetParam()), GetParam().allowed) << GetParam().address;
}

// Test names come from each row's name, so they must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(PagePolicy, SharedCases, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Empty scopes put no limit on documents, credential requests or script dialogs.
TEST(PagePolicy, WithoutScopesEveryDocumentLoadsAndEveryOriginMayAsk) {
  auto foreign = url::Url::parse("https://evil.test/");
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(top_level_may_load({}, *foreign));
  EXPECT_TRUE(may_ask_credentials({}, {"https://evil.test", false}));
  EXPECT_TRUE(may_show_script_dialog({}, *foreign));
}

TEST(PagePolicy, UntilTheContentRulesAreInPlaceOnlyTheAppPageLoads) {
  struct RulesCase {
    const char* name;
    ContentRules rules;
    std::string address;
    bool starts;
  };
  // While the rules are Pending or Unavailable, only addresses of the app origin start loading,
  // fragments included. The same host on port 8080 is refused. Once the rules are Installed, even
  // /logout starts, and the rules decide the rest.
  const std::vector<RulesCase> table = {
      {"PendingAppPage", ContentRules::Pending, "http://kestol.localhost/index.html", true},
      {"PendingStartAddress", ContentRules::Pending, "https://kestol.example/dashboard", false},
      {"UnavailableAppPageWithFragment", ContentRules::Unavailable,
       "http://kestol.localhost/index.html#https://kestol.example/dashboard", true},
      {"UnavailableStartAddress", ContentRules::Unavailable, "https://kestol.example/dashboard",
       false},
      {"UnavailableLogout", ContentRules::Unavailable, "https://kestol.example/logout", false},
      {"UnavailableFrameDocument", ContentRules::Unavailable, "about:blank", false},
      {"UnavailableLookalikeOfTheAppOrigin", ContentRules::Unavailable,
       "http://kestol.localhost:8080/index.html", false},
      {"InstalledLeavesItToTheRules", ContentRules::Installed, "https://kestol.example/logout",
       true},
  };
  for (const RulesCase& c : table) {
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address) << c.name;
    EXPECT_EQ(may_start_load(c.rules, *address, "http://kestol.localhost"), c.starts) << c.name;
  }
}

// The shared table holds the gesture and redirect cases; the app page, which embeds no frames,
// hands out what it asks for by itself (the address its fragment names).
TEST(PagePolicy, TheAppPageHandsOutItsOwnNavigationsAndFramesNothingUnasked) {
  // A navigation from the app page is handed out with or without a gesture, while a default
  // refusal is not handed out.
  EXPECT_TRUE(hands_out(RefusedNavigation{.from_app_page = true}));
  EXPECT_TRUE(hands_out(RefusedNavigation{.user_gesture = true, .from_app_page = true}));
  EXPECT_FALSE(hands_out(RefusedNavigation{}));
}

// Only what the navigation hook hands to another program needs the user's act; any other refused
// address is only recorded.
TEST(PagePolicy, WhatGoesToAnotherProgram) {
  struct SchemeCase {
    const char* address;
    bool handed;
  };
  // Only http, https and mailto go to another program, and the scheme is matched without regard to
  // case.
  const std::vector<SchemeCase> table = {
      {"https://evil.test/", true},
      {"http://evil.test/", true},
      {"mailto:help@example.org", true},
      {"HTTPS://EVIL.TEST/", true},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"tel:+8221234", false},
      {"file:///etc/hostname", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/file", false},
      {"blob:https://evil.test/x", false},
  };
  for (const SchemeCase& c : table) {
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(handed_to_another_program(*address), c.handed) << c.address;
  }
}

TEST(PagePolicy, AProxyNeverAsksOnBehalfOfAShownOrigin) {
  const auto scopes = main_window_scopes();
  EXPECT_TRUE(may_ask_credentials(scopes, {"https://kestol.example", false}));
  // The same origin asking through a proxy, flagged true, is refused.
  EXPECT_FALSE(may_ask_credentials(scopes, {"https://kestol.example", true}));
}

TEST(PagePolicy, ScriptDialogsOnlyFromDocumentsInScope) {
  const auto scopes = main_window_scopes();
  EXPECT_TRUE(may_show_script_dialog(scopes, *url::Url::parse("https://kestol.example/login")));
  EXPECT_FALSE(may_show_script_dialog(scopes, *url::Url::parse("https://evil.test/login")));
}

// The main window's failure hook: an in-window page of the web origin stands in on the app page.
WindowDescription window_with_failure_hook() {
  WindowDescription description;
  description.top_level_scopes = main_window_scopes();
  description.on_load_failed = [](const url::Url& address) -> std::optional<std::string> {
    if (address.hostname() != "kestol.example") return std::nullopt;
    return std::string("http://kestol.localhost/index.html#") + address.href();
  };
  return description;
}

TEST(PagePolicy, FailedLoads) {
  const WindowDescription description = window_with_failure_hook();
  const std::string dashboard = "https://kestol.example/dashboard";
  const std::string app_page = "http://kestol.localhost/index.html";
  const std::string stand_in = app_page + "#" + dashboard;
  struct FailedCase {
    const char* name;
    std::string address;
    LoadFailure failure;
    std::string last_shown;
    bool page_kept;
    std::optional<std::string> shown;
  };
  const std::vector<FailedCase> table = {
      {"UnreachablePageOfWebOriginShowsTheAppPage", dashboard, LoadFailure::Unreachable, app_page,
       true, stand_in},
      {"SameOnAnEngineThatShowsItsErrorPage", dashboard, LoadFailure::Unreachable, app_page, false,
       stand_in},
      {"SupersededShowsNothing", dashboard, LoadFailure::Superseded, app_page, false, std::nullopt},
      {"RefusedKeepsThePage", dashboard, LoadFailure::Refused, app_page, false, std::nullopt},
      {"TheStandInAlreadyShownIsNotLoadedAgain", dashboard, LoadFailure::Unreachable, stand_in,
       true, std::nullopt},
      {"ErrorPageInsteadOfTheStandInGoesBackToIt", dashboard, LoadFailure::Unreachable, stand_in,
       false, stand_in},
      {"NoStandInAndPageKeptStays", app_page + "?x", LoadFailure::Unreachable, app_page, true,
       std::nullopt},
      {"NoStandInAndPageLostGoesBack", app_page + "?x", LoadFailure::Unreachable, app_page, false,
       app_page},
      {"NothingShownYetStaysBlank", app_page, LoadFailure::Unreachable, "", false, std::nullopt},
      {"OutOfScopeNeverAsksTheHook", "https://kestol.example/settings", LoadFailure::Unreachable,
       app_page, true, std::nullopt},
  };
  for (const FailedCase& c : table) {
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address) << c.name;
    EXPECT_EQ(after_failed_load(description, *address, c.failure, c.last_shown, c.page_kept),
              c.shown)
        << c.name;
  }
}

TEST(PagePolicy, LostEngineProcesses) {
  struct LossCase {
    const char* name;
    EngineLoss loss;
    bool recovered;
    bool has_last_shown;
    Recovery recovery;
  };
  // A lost page process reloads the last shown page once; a second loss, or no page yet, stays. A
  // lost browser process recreates the page area even before any page, but only once. Unresponsive
  // pages and other processes bring no action.
  const std::vector<LossCase> table = {
      {"PageProcessReloadsOnce", EngineLoss::PageProcess, false, true, Recovery::ReloadLastShown},
      {"PageProcessAgainStaysGone", EngineLoss::PageProcess, true, true, Recovery::Stay},
      {"PageProcessBeforeAnyPage", EngineLoss::PageProcess, false, false, Recovery::Stay},
      {"BrowserProcessRecreatesThePageArea", EngineLoss::BrowserProcess, false, true,
       Recovery::RecreatePageArea},
      {"BrowserProcessBeforeAnyPageToo", EngineLoss::BrowserProcess, false, false,
       Recovery::RecreatePageArea},
      {"BrowserProcessAgainStaysGone", EngineLoss::BrowserProcess, true, true, Recovery::Stay},
      {"UnresponsivePageIsWaitedFor", EngineLoss::PageUnresponsive, false, true, Recovery::Stay},
      {"OtherProcessesComeBackThemselves", EngineLoss::Other, false, true, Recovery::Stay},
  };
  for (const LossCase& c : table)
    EXPECT_EQ(after_engine_loss(c.loss, c.recovered, c.has_last_shown), c.recovery) << c.name;
}

TEST(PagePolicy, ARedirectAnsweredWithItsBodyIsNeverShown) {
  struct ResponseCase {
    const char* name;
    int status;
    bool has_location;
    bool shown;
  };
  // A response is hidden only for 301, 302, 303, 307 and 308 that carry a Location header. 300,
  // 304 and a redirect with no Location are shown.
  const std::vector<ResponseCase> table = {
      {"Page", 200, false, true},
      {"PageWithLocation", 200, true, true},
      {"MovedNotFollowed", 301, true, false},
      {"FoundNotFollowed", 302, true, false},
      {"SeeOtherNotFollowed", 303, true, false},
      {"TemporaryNotFollowed", 307, true, false},
      {"PermanentNotFollowed", 308, true, false},
      {"RedirectWithoutLocation", 302, false, true},
      {"MultipleChoices", 300, true, true},
      {"NotModified", 304, true, true},
      {"NotFound", 404, false, true},
  };
  for (const ResponseCase& c : table)
    EXPECT_EQ(shows_response(c.status, c.has_location), c.shown) << c.name;
}

TEST(PagePolicy, ARefusalStandsForTheSameAddressForAWhile) {
  using namespace std::chrono_literals;
  struct RefusalCase {
    const char* name;
    std::optional<std::chrono::steady_clock::duration> since;
    bool already;
  };
  // A refusal stands from 0 up to just under REFUSAL_MEMORY; at exactly REFUSAL_MEMORY it has
  // lapsed. A negative time since, as after a clock change, does not count as refused.
  const std::vector<RefusalCase> table = {
      {"NeverRefused", std::nullopt, false}, {"JustNow", 0s, true},
      {"AMomentAgo", 200ms, true},           {"JustWithin", REFUSAL_MEMORY - 1ms, true},
      {"JustPast", REFUSAL_MEMORY, false},   {"LongAgo", 10min, false},
      {"ClockWentBack", -1s, false},
  };
  for (const RefusalCase& c : table) EXPECT_EQ(refused_already(c.since), c.already) << c.name;
}

TEST(PagePolicy, InternalMessagesOnlyOnTheShellsChannelOfTheTopLevelDocument) {
  EXPECT_TRUE(accepts(PageMessageKind::Internal, {true, true}));
  EXPECT_FALSE(accepts(PageMessageKind::Internal, {true, false}));
  EXPECT_FALSE(accepts(PageMessageKind::Internal, {false, true}));
  EXPECT_TRUE(accepts(PageMessageKind::BridgeCall, {true, true}));
}

TEST(PagePolicy, RepliesReachOnlyTheDocumentThatCalled) {
  // A reply reaches a document only when the two ids are equal.
  EXPECT_TRUE(reply_reaches(3, 3));
  EXPECT_FALSE(reply_reaches(3, 4));
}

TEST(PagePolicy, BorderGripAlongTheEdgesLeavesTheCaptionCornerToThePage) {
  const std::optional<LogicalSize> corner = LogicalSize{138, 32};
  struct EdgeCase {
    const char* name;
    double x, y;
    std::optional<BorderEdge> edge;
  };
  // In this 1280 by 820 window the grip is under 5 pixels wide: 4.9 is on it and 5 is not. The
  // caption corner of 138 by 32 covers x from 1142 and y below 32, so the top-right pixel is no
  // edge, x=1141 is still Top and y=32 is Right again.
  const std::vector<EdgeCase> table = {
      {"Middle", 640, 410, std::nullopt},
      {"Left", 0, 410, BorderEdge::Left},
      {"JustInsideTheGrip", 4.9, 410, BorderEdge::Left},
      {"JustPastTheGrip", 5, 410, std::nullopt},
      {"Right", 1279, 410, BorderEdge::Right},
      {"Top", 640, 0, BorderEdge::Top},
      {"Bottom", 640, 819, BorderEdge::Bottom},
      {"TopLeft", 1, 1, BorderEdge::TopLeft},
      {"BottomRight", 1279, 819, BorderEdge::BottomRight},
      {"BottomLeft", 0, 819, BorderEdge::BottomLeft},
      {"TopRightIsTheCaptionButtons", 1279, 0, std::nullopt},
      {"TopBesideTheCaptionButtons", 1141, 0, BorderEdge::Top},
      {"RightBelowTheCaptionButtons", 1279, 32, BorderEdge::Right},
  };
  for (const EdgeCase& c : table)
    EXPECT_EQ(border_edge(c.x, c.y, 1280, 820, corner), c.edge) << c.name;
  // Without a caption corner the top-right pixel is an ordinary corner.
  EXPECT_EQ(border_edge(1279, 0, 1280, 820, std::nullopt), BorderEdge::TopRight);
}

TEST(PagePolicy, DownloadsOfFramesNeedTheUserAndAnOriginOfTheWindow) {
  struct DownloadCase {
    const char* name;
    DownloadStart start;
    bool starts;
  };
  // Going by the case names, the flags are: top-level document, user gesture, origin of the
  // window. Top-level downloads start with or without a gesture, while a frame's download needs
  // both a gesture and an origin of the window.
  const std::vector<DownloadCase> table = {
      {"TopLevelDocument", {true, false, true}, true},
      {"TopLevelDocumentWithGesture", {true, true, true}, true},
      {"FrameOfTheWindowWithGesture", {false, true, true}, true},
      {"FrameOfTheWindowUnasked", {false, false, true}, false},
      {"ForeignFrameWithGesture", {false, true, false}, false},
      {"ForeignFrameUnasked", {false, false, false}, false},
  };
  for (const DownloadCase& c : table) EXPECT_EQ(may_start_download(c.start), c.starts) << c.name;
}

TEST(PagePolicy, FramesSpeakOnlyWithTheirTopLevelDocumentsOrigin) {
  struct DialogCase {
    const char* name;
    std::string frame, top;
    bool shown;
  };
  // Origins must match exactly, scheme and port included. "null" never matches, not even itself,
  // and neither do empty origins.
  const std::vector<DialogCase> table = {
      {"SameOrigin", "https://kestol.example", "https://kestol.example", true},
      {"ForeignOrigin", "https://evil.test", "https://kestol.example", false},
      {"SameHostOtherPort", "https://kestol.example:8443", "https://kestol.example", false},
      {"SameHostOtherScheme", "http://kestol.example", "https://kestol.example", false},
      {"OpaqueFrame", "null", "https://kestol.example", false},
      {"BothOpaque", "null", "null", false},
      {"UnknownOrigin", "", "", false},
  };
  for (const DialogCase& c : table)
    EXPECT_EQ(frame_may_show_script_dialog(c.frame, c.top), c.shown) << c.name;
}

TEST(PagePolicy, CaptionButtonsShareTheCaptionCorner) {
  const std::optional<LogicalSize> corner = LogicalSize{138, 32};
  struct PressCase {
    const char* name;
    double x, y;
    std::optional<CaptionButton> button;
  };
  // The 138-pixel corner splits into three 46-pixel buttons: Minimize from 1142, Maximize from
  // 1188 up to just before 1234, and Close from 1234 to 1279. y=32 and x=1280 are outside the
  // band.
  const std::vector<PressCase> table = {
      {"LeftOfTheButtons", 1141, 16, std::nullopt},
      {"Minimise", 1142, 16, CaptionButton::Minimize},
      {"Maximise", 1188, 16, CaptionButton::Maximize},
      {"LastPixelOfMaximise", 1233.9, 16, CaptionButton::Maximize},
      {"Close", 1234, 16, CaptionButton::Close},
      {"CloseAtTheCorner", 1279, 0, CaptionButton::Close},
      {"BelowTheBand", 1260, 32, std::nullopt},
      {"PastTheRightEdge", 1280, 16, std::nullopt},
  };
  for (const PressCase& c : table)
    EXPECT_EQ(caption_button_at(c.x, c.y, 1280, corner), c.button) << c.name;
  // Without a caption corner there are no caption buttons to hit.
  EXPECT_EQ(caption_button_at(1279, 0, 1280, std::nullopt), std::nullopt);
}

TEST(PagePolicy, AReleaseBuildHasNoneOfTheEnginesOwnFeatures) {
  const EngineFeatures release = engine_features(true);
  EXPECT_FALSE(release.developer_tools);
  EXPECT_FALSE(release.context_menu);
  EXPECT_FALSE(release.browser_keys);
  EXPECT_FALSE(release.zoom);
  EXPECT_FALSE(release.status_bar);
  EXPECT_FALSE(release.file_drops);
  EXPECT_FALSE(release.error_pages);
  EXPECT_FALSE(release.permission_prompts);
  const EngineFeatures development = engine_features(false);
  EXPECT_TRUE(development.developer_tools);
  EXPECT_TRUE(development.context_menu);
  // Browser keys stay off in development builds too, while developer tools and the context menu
  // are turned on.
  EXPECT_FALSE(development.browser_keys);
}

}  // namespace
}  // namespace kestol::shell
