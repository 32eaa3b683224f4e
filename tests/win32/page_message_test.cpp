// How the page area reads what the page sends, and how it keeps the shell's scripts out of
// embedded frames. The decisions themselves are the portable navigation and permission code.
#include <gtest/gtest.h>

#include "platform/win32/webview2_page.h"

namespace {

using kestol::win32::PageMessage;
using kestol::win32::parse_page_message;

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
  std::string wrapped = kestol::win32::top_frame_only("window.__KESTOL_START__ = 1;");
  EXPECT_EQ(wrapped, "if (window === window.top) {\nwindow.__KESTOL_START__ = 1;\n}\n");
}

TEST(PageMessage, InternalPostFunctionNamesItsChannel) {
  std::string function = kestol::win32::internal_post_function(3);
  EXPECT_NE(function.find("kestol: \"internal\", channel: 3,"), std::string::npos) << function;
  EXPECT_NE(function.find("(window.chrome.webview)"), std::string::npos) << function;
}

}  // namespace
