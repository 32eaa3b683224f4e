/*
 * Tests permission_answer, which grants or refuses a document's permission request without asking
 * the user, given the window's web origin. It also tests permission_record, which turns a request
 * and its answer into a one-line record. A request carries the kind, the asking document's origin,
 * the origin of the page it is shown in, and whether a user gesture came with it. The helpers
 * top_level and frame build requests for the two common placements.
 */
#include "shell/page_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace kestol::shell {
namespace {

// WEB is the web origin every table case is judged against.
constexpr std::string_view WEB = "https://app.kestol.example";
constexpr std::string_view FOREIGN = "https://ads.example";
constexpr std::string_view LOCAL = "kestol://localhost";

struct PermissionCase {
  std::string name;
  PermissionRequest request;
  PermissionAnswer expected;
};

// The document and the page share one origin; the gesture defaults to absent.
PermissionRequest top_level(PermissionKind kind, std::string_view origin, bool gesture = false) {
  return {kind, std::string(origin), std::string(origin), gesture};
}

// A request of a document of `origin` in a frame of the web origin's page.
PermissionRequest frame(PermissionKind kind, std::string_view origin, bool gesture = true) {
  // The gesture defaults to present here, so frame cases are refused for their origin and not for
  // a missing gesture.
  return {kind, std::string(origin), std::string(WEB), gesture};
}

class PermissionAnswerTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionAnswerTest, AnswersWithoutAsking) {
  EXPECT_EQ(permission_answer(GetParam().request, WEB), GetParam().expected);
}

using enum PermissionKind;
using enum PermissionAnswer;

// Only notifications, and clipboard reads that come with a gesture, are granted, and only when
// both the document and its page are exactly WEB. A different port or scheme, a foreign frame, the
// app page, an unnamed document, or WEB shown inside a foreign page all get Refuse. Camera,
// microphone, location and other kinds are refused even from WEB.
INSTANTIATE_TEST_SUITE_P(
    Requests, PermissionAnswerTest,
    ::testing::Values(
        PermissionCase{"web_origin_notifications", top_level(Notifications, WEB), Grant},
        PermissionCase{"web_origin_clipboard_after_click", top_level(ClipboardRead, WEB, true),
                       Grant},
        PermissionCase{"web_origin_clipboard_unasked", top_level(ClipboardRead, WEB), Refuse},
        PermissionCase{"web_origin_camera", top_level(Camera, WEB, true), Refuse},
        PermissionCase{"web_origin_microphone", top_level(Microphone, WEB, true), Refuse},
        PermissionCase{"web_origin_location", top_level(Location, WEB, true), Refuse},
        PermissionCase{"web_origin_other", top_level(Other, WEB, true), Refuse},
        PermissionCase{"foreign_frame_notifications", frame(Notifications, FOREIGN), Refuse},
        PermissionCase{"foreign_frame_clipboard", frame(ClipboardRead, FOREIGN), Refuse},
        PermissionCase{"web_origin_frame_notifications", frame(Notifications, WEB), Grant},
        PermissionCase{"web_origin_frame_camera", frame(Camera, WEB), Refuse},
        PermissionCase{"app_page_notifications", top_level(Notifications, LOCAL), Refuse},
        PermissionCase{"foreign_top_level_notifications", top_level(Notifications, FOREIGN),
                       Refuse},
        PermissionCase{"unnamed_document_notifications",
                       PermissionRequest{Notifications, "", std::string(WEB), true}, Refuse},
        PermissionCase{
            "web_origin_named_but_shown_elsewhere",
            PermissionRequest{Notifications, std::string(WEB), std::string(FOREIGN), true}, Refuse},
        PermissionCase{"port_differs", top_level(Notifications, "https://app.kestol.example:8443"),
                       Refuse},
        PermissionCase{"scheme_differs", top_level(Notifications, "http://app.kestol.example"),
                       Refuse}),
    [](const auto& info) { return info.param.name; });

// With an empty web origin, nothing is granted, not even when the document's origin is also empty.
TEST(PermissionAnswerTest, NoWebOriginGrantsNothing) {
  EXPECT_EQ(permission_answer(top_level(Notifications, ""), ""), Refuse);
  EXPECT_EQ(permission_answer(top_level(Notifications, WEB), ""), Refuse);
}

// The record reads "permission: KIND for DOCUMENT in PAGE: ANSWER". An empty document origin
// prints as "an unnamed document" and an empty page as "no page".
TEST(PermissionRecordTest, NamesKindAskerPlaceAndAnswer) {
  EXPECT_EQ(permission_record(top_level(Notifications, WEB), Grant),
            "permission: notifications for https://app.kestol.example in "
            "https://app.kestol.example: granted");
  EXPECT_EQ(permission_record(PermissionRequest{Camera, "", "", false}, Refuse),
            "permission: camera for an unnamed document in no page: refused");
}

}  // namespace
}  // namespace kestol::shell
