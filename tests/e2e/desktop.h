// The fixture of the window tests: the program built for tests (its web origin is
// http://127.0.0.1:KESTOL_E2E_PORT) in its real window, with fresh per-user folders, a stand-in
// default browser, and the web origin played by a loopback server whose pages the test drives.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "harness.h"
#include "scenario.h"

namespace kestol::e2e {

inline constexpr int WEB_PORT = KESTOL_E2E_PORT;
// The web origin of the program under test, and its start address.
std::string web_origin();
std::string dashboard();
// The screen of tools/with-display.
inline constexpr Rect SCREEN{0, 0, 1920, 1080};

inline constexpr std::string_view PAPER = "#FAF8F3";
inline constexpr std::string_view BAND = "#F3F0E9";
inline constexpr std::string_view BAND_LINE = "#E8E3D8";

// A record of the program's own target, as its stderr sink writes it.
std::string record(std::string_view level, std::string_view text);
std::string page_started(std::string_view address);
std::string page_finished(std::string_view address);
// The records of an address the window did not open, and of a request for a new window.
std::string not_opened(std::string_view address);
std::string new_window(std::string_view address, bool same_origin);

// JavaScript expressions for the drawn title bar's parts, for code run in a page.
inline constexpr std::string_view BAND_HOST = "document.querySelector('kestol-titlebar')";
std::string band_part(std::string_view selector);

class DesktopTest : public ::testing::Test {
 protected:
  // A page of the web origin that the test can drive through the server's page controller.
  std::string page(std::string_view body = "", std::string_view head = "") const;

  // Plays the web origin on its port (pages are added with web->page()).
  void serve_web_origin();
  // Starts the program and waits for its window.
  void start(const std::string& executable = KESTOL_E2E_PROGRAM);
  // Plays the web origin with page(body, head) at the start address, starts the program and
  // waits until the window has gone there.
  void start_on_dashboard(std::string_view body = "", std::string_view head = "");
  // Waits until the window has finished loading `address` `times` times in this run; a failure
  // lists the page loads the program recorded.
  ::testing::AssertionResult wait_loaded(std::string_view address, int times = 1);

  // Runs `code` (the body of an async function) in the page or frame `tag` and answers its
  // value; a page that does not answer, or code that throws, fails the test.
  nlohmann::json run(std::string_view tag, std::string_view code);
  // Has the page `tag` run `statement` once it has answered, for statements that take the window
  // elsewhere; a page that does not answer fails the test.
  void leave(std::string_view tag, std::string_view statement);
  // Sends the page `tag` to `address`, as its own script would.
  void go(std::string_view tag, std::string_view address);
  // Has the page `tag` run `statement` for the user: a real click on a button of the page whose
  // handler runs it, as a control of the page does when the user clicks it.
  void act(std::string_view tag, std::string_view statement);
  // Sends the page `tag` to `address` as the user does, through a real click.
  void follow(std::string_view tag, std::string_view address);
  // The screen position of the middle of `element` (a JavaScript expression) in page `tag`.
  Point centre_of(std::string_view tag, std::string_view element);
  // Waits until the window shows `colour` at `at` (relative to the window); a failure names the
  // colour last seen.
  ::testing::AssertionResult shows_colour(Point at, std::string_view colour);
  // Keeps a picture of the window as it is now as a test artefact, the PNG file
  // KESTOL_TEST_ARTEFACTS/<test suite>.<test>.<name>.png, and answers its path (empty when it
  // could not be written).
  std::string keep_screenshot(std::string_view name);
  // Marks the document now shown at `tag`, so that stays() can tell it is still the same one.
  void mark_document(std::string_view tag);
  bool stays(std::string_view tag);
  // The app page's retry button as the screen shows it, relative to the window; nullopt while
  // the middle of the page area is still an empty surface.
  std::optional<Rect> retry_button();
  void press_retry(const Rect& button);

  UserFolders folders;
  // Changes to the program's environment over folders.environment(), for the next start().
  Environment environment_changes;
  std::optional<testing::PageServer> web;
  std::optional<Program> program;
  std::optional<XWindow> window;
};

}  // namespace kestol::e2e
