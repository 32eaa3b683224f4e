// The start marker's contract in the real engine: which documents of the window get the marker
// attribute, the start global and the title bar.
#include <fmt/format.h>

#include "desktop.h"

namespace kestol::e2e {
namespace {

// What a document shows of the contract: the attribute, whether the start global exists, and
// whether a band is attached.
constexpr std::string_view CONTRACT = R"(
  return [document.documentElement.getAttribute('data-kestol-desktop'),
          '__KESTOL_START__' in window, !!document.querySelector('kestol-titlebar')];)";
const nlohmann::json MARKED = {"windows-overlay", false, true};
const nlohmann::json NOTHING = {nullptr, false, false};

// Seen by the page's first script in its head: the attribute is already there.
constexpr std::string_view MARKED_BEFORE_PAGE_SCRIPTS =
    "<script>window.__markedAtHead = "
    "document.documentElement.getAttribute('data-kestol-desktop');</script>";

class MarkerTest : public DesktopTest {};

TEST_F(MarkerTest, PagesOfTheWebOriginAreMarkedAndEmbeddedFramesGetNothing) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  testing::PageServer elsewhere;  // the same host on another port: another origin
  web->page("/frame", page());
  elsewhere.page("/frame", fmt::format("<!doctype html><html><head>{}</head><body></body></html>",
                                       elsewhere.controller_script()));
  const std::string frames = fmt::format(
      "<iframe src='/frame'></iframe><iframe src='{}/frame'></iframe>"
      "<iframe src='{}/frame'></iframe><iframe id='blank' src='about:blank'></iframe>"
      "<iframe src='kestol://localhost/index.html' onload='window.__appLoaded = true'></iframe>",
      web->other_origin(), elsewhere.origin());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(frames, MARKED_BEFORE_PAGE_SCRIPTS));
  EXPECT_EQ(web->requests("/favicon.ico"), 1) << "the app page probes once";

  EXPECT_EQ(run(dashboard(), CONTRACT), MARKED);
  EXPECT_EQ(run(dashboard(), "return window.__markedAtHead;"), "windows-overlay");

  // Each frame asks the server that served it for code to run.
  const std::vector<std::pair<testing::PageServer*, std::string>> embedded = {
      {&*web, web_origin()}, {&*web, web->other_origin()}, {&elsewhere, elsewhere.origin()}};
  for (const auto& [server, origin] : embedded) {
    auto seen = server->run("frame:" + origin, std::string(CONTRACT));
    ASSERT_TRUE(seen) << origin;
    EXPECT_EQ((*seen)["value"], NOTHING) << origin;
  }
  EXPECT_EQ(run(dashboard(), fmt::format(R"(
    const blank = document.getElementById('blank').contentDocument;
    return [blank.documentElement.getAttribute('data-kestol-desktop'),
            '__KESTOL_START__' in blank.defaultView, !!blank.querySelector('kestol-titlebar')];)")),
            NOTHING);
  // No embedded frame loads the app page (frames show only http, https, about, data and blob
  // documents), and it would stay inert there without the start global: no second probe.
  run(dashboard(), "await new Promise((done) => setTimeout(done, 1000));");
  EXPECT_NE(run(dashboard(), "return window.__appLoaded === true;"), true);
  EXPECT_EQ(web->requests("/favicon.ico"), 1);

  // Later pages of the web origin are marked again; none of them sees the start global.
  web->page("/dashboard/deeper", page("", MARKED_BEFORE_PAGE_SCRIPTS));
  go(dashboard(), "/dashboard/deeper?tab=2");
  ASSERT_TRUE(wait_loaded(web_origin() + "/dashboard/deeper?tab=2"));
  EXPECT_EQ(run(web_origin() + "/dashboard/deeper", CONTRACT), MARKED);
  EXPECT_EQ(run(web_origin() + "/dashboard/deeper", "return window.__markedAtHead;"),
            "windows-overlay");
}

TEST_F(MarkerTest, EveryPathOfTheLocalOriginIsTheAppPageWithTheStartGlobal) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string next = web_origin() + "/dashboard/next";
  web->page("/dashboard/next", page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  go(dashboard(), next);
  ASSERT_TRUE(wait_loaded(next));
  // The app page only learns where to go from the start global: arriving at the start address
  // again from another local path shows that the page there got it.
  const std::string elsewhere = "kestol://localhost/some/other/path?x=1";
  go(next, elsewhere);
  EXPECT_TRUE(program->wait_for_line(page_finished(elsewhere)));
  EXPECT_TRUE(wait_loaded(dashboard(), 2));
  EXPECT_EQ(web->requests("/favicon.ico"), 2);
  EXPECT_EQ(run(dashboard(), "return history.length;"), 3);
}

}  // namespace
}  // namespace kestol::e2e
