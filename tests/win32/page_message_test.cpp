// How the page area reads what the page sends, and how it keeps the shell's scripts out of
// embedded frames. The decisions themselves are the portable navigation and permission code.
#include <gtest/gtest.h>

#include "platform/win32/webview2_page.h"

namespace {

using kestol::win32::PageMessage;
using kestol::win32::parse_page_message;

// A bridge call's command lands in text and its numeric id in id; an internal message's channel
// lands in channel and its message, here an address, in text, so one text field serves both kinds.
TEST(PageMessage, ReadsBridgeCallsAndInternalMessages) {
  auto call =
      parse_page_message(R"({"kestol":"bridge-call","id":7,"command":"plugin:window|close"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, PageMessage::Kind::BridgeCall);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->text, "plugin:window|close");

  auto internal =
      parse_page_message(R"({"kestol":"internal","channel":1,"message":"https://a.example/"})");
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->kind, PageMessage::Kind::Internal);
  EXPECT_EQ(internal->channel, 1u);
  EXPECT_EQ(internal->text, "https://a.example/");
}

TEST(PageMessage, AnswersNothingForAnythingElse) {
  // Each case fails for its own reason: empty or non-JSON text, a JSON string or array rather than
  // an object, no "kestol" kind, a bridge call without id, an id given as a string, a non-string
  // command, a negative or fractional channel, an internal message without message, and a kind the
  // parser does not take.
  const char* cases[] = {
      "",
      "not json",
      R"("plugin:window|close")",
      R"(["plugin:window|close"])",
      R"({"command":"plugin:window|close","id":1})",
      R"({"kestol":"bridge-call","command":"plugin:window|close"})",
      R"({"kestol":"bridge-call","id":"1","command":"plugin:window|close"})",
      R"({"kestol":"bridge-call","id":1,"command":42})",
      R"({"kestol":"internal","channel":-1,"message":"x"})",
      R"({"kestol":"internal","channel":1.5,"message":"x"})",
      R"({"kestol":"internal","channel":0})",
      R"({"kestol":"bridge-reply","id":1,"ok":true})",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_page_message(text)) << text;
}

TEST(PageMessage, ScriptsRunInTheTopLevelDocumentOnly) {
  // The check against window.top makes the script do nothing inside any embedded frame; the script
  // sits on its own lines between the braces.
  std::string wrapped = kestol::win32::top_frame_only("window.__KESTOL_START__ = 1;");
  EXPECT_EQ(wrapped, "if (window === window.top) {\nwindow.__KESTOL_START__ = 1;\n}\n");
}

TEST(PageMessage, InternalPostFunctionNamesItsChannelAndSealsIt) {
  // The channel and secret are written into the JSON prefix ahead of "message", so the page's
  // value is the last member added.
  std::string function = kestol::win32::internal_post_function(3, "0123abcd");
  EXPECT_NE(function.find(R"({"kestol":"internal","channel":3,"secret":"0123abcd","message":)"),
            std::string::npos)
      << function;
  // The engine's channel is taken as the document starts, before any page script runs.
  EXPECT_NE(function.find("(window.chrome.webview.postMessage.bind(window.chrome.webview)"),
            std::string::npos)
      << function;
}

TEST(PageMessage, ReadsSealedMessagesSentAsOneString) {
  // A message posted as a JSON string that holds JSON is read as the object inside it, and its
  // secret is answered in key.
  auto internal = parse_page_message(
      R"("{\"kestol\":\"internal\",\"channel\":1,\"secret\":\"s3\",\"message\":\"x\"}")");
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->kind, PageMessage::Kind::Internal);
  EXPECT_EQ(internal->key, "s3");
  EXPECT_EQ(internal->text, "x");
  auto press = parse_page_message(
      R"("{\"kestol\":\"border\",\"secret\":\"s3\",\"x\":1,\"y\":400,\"width\":1280,\"height\":820}")");
  ASSERT_TRUE(press);
  EXPECT_EQ(press->kind, PageMessage::Kind::BorderPress);
  EXPECT_EQ(press->x, 1);
  EXPECT_EQ(press->height, 820);
  // A border press missing y, width and height answers nothing.
  EXPECT_FALSE(parse_page_message(R"({"kestol":"border","secret":"s3","x":1})"));
}

TEST(PageMessage, BridgeCallsCarryTheirDocumentsKey) {
  // The "document" member of a bridge call answers in key, the field that holds the secret of
  // sealed messages.
  auto call = parse_page_message(
      R"({"kestol":"bridge-call","id":2,"document":"k-1","command":"plugin:window|close"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "k-1");
}

}  // namespace
