// Closing the real window while its page holds unsaved work: the page is asked first, the user
// answers the leave-page question, the page's pagehide reaches the web origin, and neither a
// second close nor a page that cannot answer keeps the window open for more than a moment.
#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "desktop.h"

namespace kestol::e2e {
namespace {

// The question's window title "페이지를 떠날까요?", as a pattern of window names.
constexpr std::string_view LEAVE_PAGE_TITLE = "페이지를 떠날까요\\?";

// A draft the page guards with beforeunload, and a pagehide that tells the web origin.
constexpr std::string_view DRAFT_PAGE =
    "<textarea id='draft'></textarea>"
    "<script>"
    "addEventListener('beforeunload', function (event) {"
    "  if (!document.getElementById('draft').value) return;"
    "  event.preventDefault(); event.returnValue = '';"
    "});"
    "addEventListener('pagehide', function () { navigator.sendBeacon('/api/pagehide', 'bye'); });"
    "</script>";

class ClosingTest : public DesktopTest {
 protected:
  void TearDown() override {
    if (HasFailure() && program)
      for (const std::string& line : program->lines()) std::cerr << "program: " << line << "\n";
  }
  // Types into the draft as the user does, and waits until the page has it.
  void type_draft() {
    click(centre_of(dashboard(), "document.getElementById('draft')"));
    key("h");
    key("i");
    ASSERT_TRUE(eventually([&] {
      return run(dashboard(), "return document.getElementById('draft').value;") == "hi";
    }));
  }
  void press_close_button() { click(centre_of(dashboard(), band_part(".close"))); }
  void start_with_draft() {
    ASSERT_NO_FATAL_FAILURE(serve_web_origin());
    web->answer("/api/pagehide", 204);
    ASSERT_NO_FATAL_FAILURE(start_on_dashboard(DRAFT_PAGE));
  }
};

TEST_F(ClosingTest, TheUserConfirmsLeavingAndThePageSeesItsPagehide) {
  ASSERT_NO_FATAL_FAILURE(start_with_draft());
  ASSERT_NO_FATAL_FAILURE(type_draft());

  press_close_button();
  auto question = XWindow::named(LEAVE_PAGE_TITLE, 10s);
  ASSERT_TRUE(question) << "no leave-page question";
  EXPECT_TRUE(window->exists());
  question->activate();
  key("Return");  // the question's default answer: leave

  EXPECT_EQ(program->wait_exit(10s), 0);
  EXPECT_TRUE(eventually([&] { return web->requests("/api/pagehide") >= 1; }, 5s))
      << "pagehide never reached the web origin";
}

TEST_F(ClosingTest, StayingKeepsTheWindowAndASecondCloseEndsIt) {
  ASSERT_NO_FATAL_FAILURE(start_with_draft());
  ASSERT_NO_FATAL_FAILURE(type_draft());

  press_close_button();
  auto question = XWindow::named(LEAVE_PAGE_TITLE, 10s);
  ASSERT_TRUE(question);
  question->activate();
  key("Escape");  // stay
  EXPECT_TRUE(eventually([&] { return !question->exists(); }, 5s));
  EXPECT_EQ(program->wait_exit(std::chrono::milliseconds(4000)), std::nullopt);
  EXPECT_EQ(run(dashboard(), "return document.getElementById('draft').value;"), "hi");

  // Asked again; a second close while the question is up ends the program at once.
  press_close_button();
  question = XWindow::named(LEAVE_PAGE_TITLE, 10s);
  ASSERT_TRUE(question);
  window->activate();
  key("alt+F4");
  EXPECT_EQ(program->wait_exit(2s), 0);
}

TEST_F(ClosingTest, APageThatCannotAnswerDoesNotHoldTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start_with_draft());
  ASSERT_NO_FATAL_FAILURE(type_draft());
  // A script dialog keeps the page from answering anything.
  leave(dashboard(), "setTimeout(function () { alert('waiting'); }, 0)");
  std::this_thread::sleep_for(500ms);  // no event tells that the engine's dialog is up
  window->activate();
  const auto asked = std::chrono::steady_clock::now();
  key("alt+F4");
  EXPECT_EQ(program->wait_exit(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s);
}

}  // namespace
}  // namespace kestol::e2e
