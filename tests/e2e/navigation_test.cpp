// What may load in the window and where everything else goes, with the user's default browser
// and mail program played by a stand-in registered in the run's own per-user folders.
#include <fmt/format.h>

#include "desktop.h"

namespace kestol::e2e {
namespace {

class NavigationTest : public DesktopTest {
 protected:
  // Sends the page `from` to `address` and waits until the window shows `loaded`.
  bool arrives(std::string_view from, std::string_view address, std::string_view loaded) {
    const int before = program->count(page_finished(loaded));
    go(from, address);
    return wait_loaded(loaded, before + 1);
  }
};

TEST_F(NavigationTest, InWindowPathsStayAndEverythingElseLeavesTheWindowOrIsRefused) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  testing::PageServer elsewhere;  // the same host on another port
  RefusingPort unreachable;
  for (std::string path :
       {"/dashboard/", "/dashboard/deeper/page", "/login", "/auth/callback", "/api/items"})
    web->page(path, page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  EXPECT_EQ(program->count(page_started(dashboard())), 1);

  const std::string origin = web_origin();
  std::string here = dashboard();
  for (std::string path : {"/dashboard/", "/dashboard/deeper/page", "/login", "/auth/callback",
                           "/api/items", "/dashboard?tab=1"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(arrives(here, path, origin + path));
    here = origin + path.substr(0, path.find('?'));
    EXPECT_TRUE(program->wait_for_line(page_started(origin + path)));
  }

  // Followed by the user, cancelled, handed to the default browser or mail program, and the page
  // stays.
  const std::vector<std::string> leaving = {
      origin + "/",
      origin + "/dashboards",
      origin + "/Dashboard",
      origin + "/apis",
      origin + "/pricing?plan=pro#top",
      web->other_origin() + "/dashboard",
      elsewhere.origin() + "/dashboard",
      // No response at all: refused, or a handshake the plain http server cannot answer.
      unreachable.origin() + "/dashboard",
      fmt::format("https://127.0.0.1:{}/dashboard", WEB_PORT),
      "mailto:help@example.org?subject=hi",
  };
  mark_document(here);
  for (const std::string& address : leaving) {
    SCOPED_TRACE(address);
    follow(here, address);
    EXPECT_TRUE(folders.wait_opened(address));
    EXPECT_TRUE(stays(here));
    EXPECT_EQ(program->count(page_started(address)), 0);
  }

  // Refused outright: nothing reaches the system.
  for (std::string address : {"data:text/html,hello", "ftp://example.org/file"}) {
    SCOPED_TRACE(address);
    go(here, address);
    EXPECT_TRUE(program->wait_for_line(not_opened(address)));
    EXPECT_TRUE(stays(here));
  }
  // A local file the engine refuses inside the page's process, saying no more of it than of a
  // local image: the page stays, and nothing is recorded for it.
  go(here, "file:///etc/hostname");
  EXPECT_TRUE(stays(here));
  EXPECT_EQ(program->count(not_opened("file:///etc/hostname")), 0);
  EXPECT_EQ(folders.opened(), leaving);

  // A blank document commits before it can be refused; the window then goes back to the page,
  // which the engine keeps alive for that in its back-forward cache.
  const int shown = program->count(page_started(origin + "/dashboard?tab=1"));
  go(here, "about:blank");
  EXPECT_TRUE(program->wait_for_line(not_opened("about:blank")));
  EXPECT_TRUE(program->wait_for_line(page_started(origin + "/dashboard?tab=1"), shown + 1));
  EXPECT_TRUE(eventually([&] {
    auto answer = web->run(here, "return [location.href, window.__e2eDocument === true];", 2s);
    return answer && (*answer)["value"] == nlohmann::json{origin + "/dashboard?tab=1", true};
  }));
  EXPECT_EQ(folders.opened(), leaving);
}

TEST_F(NavigationTest, NewWindowsAndTakenOverLinkClicksGoToTheDefaultBrowser) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string other = web->other_origin();
  const std::string links = fmt::format(R"(
    <p><a id='blank-other' target='_blank' href='{0}/blank'>new tab</a></p>
    <p><a id='plain-other' href='{0}/plain'>other site</a></p>
    <p><a id='in-window' href='/dashboard/next'>next</a></p>
    <p><a id='plain-tel' href='tel:+82212345678'>call</a></p>
    <p><a id='blank-tel' target='_blank' href='tel:+82200000000'>call</a></p>
    <p><a id='blank-mail' target='_blank' href='mailto:help@example.org'>mail</a></p>
    <p><a id='cancelled' target='_blank' href='{0}/cancelled'
          onclick='event.preventDefault(); window.open(this.href);'>opened by the page</a></p>
    <form target='_blank' action='/dashboard/form'><input name='q' value='1'>
      <button id='send'>send</button></form>)",
                                        other);
  web->page("/dashboard/next", page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(links));
  mark_document(dashboard());
  auto element = [&](std::string_view id) {
    return centre_of(dashboard(), fmt::format("document.getElementById('{}')", id));
  };

  // A script's window.open and a form aimed at a new window reach the new-window hook.
  const std::vector<std::pair<std::string, bool>> requested = {
      {web_origin() + "/dashboard/popup", true}, {other + "/popup", false}};
  for (const auto& [address, same_origin] : requested) {
    SCOPED_TRACE(address);
    run(dashboard(), fmt::format("window.open('{}');", address));
    EXPECT_TRUE(program->wait_for_line(new_window(address, same_origin)));
    EXPECT_TRUE(folders.wait_opened(address));
  }
  run(dashboard(), "window.open('about:blank');");
  EXPECT_TRUE(program->wait_for_line(new_window("about:blank", false)));
  EXPECT_TRUE(program->wait_for_line(not_opened("about:blank")));
  click(element("send"));
  EXPECT_TRUE(program->wait_for_line(new_window(web_origin() + "/dashboard/form?q=1", true)));
  EXPECT_TRUE(folders.wait_opened(web_origin() + "/dashboard/form?q=1"));
  click(element("cancelled"));
  EXPECT_TRUE(program->wait_for_line(new_window(other + "/cancelled", false)));
  EXPECT_TRUE(folders.wait_opened(other + "/cancelled"));
  EXPECT_TRUE(stays(dashboard()));

  // Clicks the link-click handling takes over go to the browser without a new-window request.
  click(element("blank-other"));
  EXPECT_TRUE(folders.wait_opened(other + "/blank"));
  click(element("in-window"), 1, "ctrl");
  EXPECT_TRUE(folders.wait_opened(web_origin() + "/dashboard/next"));
  click(element("plain-other"), 1, "shift");
  EXPECT_TRUE(folders.wait_opened(other + "/plain"));
  run(dashboard(), "document.getElementById('blank-mail').click();");
  EXPECT_TRUE(folders.wait_opened("mailto:help@example.org"));
  click(element("blank-tel"));
  EXPECT_TRUE(program->wait_for_line(not_opened("tel:+82200000000")));
  for (std::string address : {other + "/blank", web_origin() + "/dashboard/next", other + "/plain",
                              std::string("mailto:help@example.org")})
    EXPECT_EQ(
        program->count(new_window(address, false)) + program->count(new_window(address, true)), 0);
  EXPECT_EQ(program->count(page_started(web_origin() + "/dashboard/next")), 0);
  EXPECT_TRUE(stays(dashboard()));

  // Plain clicks navigate, through the navigation hook.
  click(element("plain-other"));
  EXPECT_TRUE(
      eventually([&] { return std::ranges::count(folders.opened(), other + "/plain") == 2; }));
  click(element("plain-tel"));
  EXPECT_TRUE(program->wait_for_line(not_opened("tel:+82212345678")));
  EXPECT_TRUE(stays(dashboard()));
}

// A window manager with no desktop around it: GIO knows no handler for any address, so the
// desktop's standard opener gets it, as its one argument that no shell reads; without that opener
// either, the failure is recorded. Either way the page stays.
TEST_F(NavigationTest, WithoutAHandlerThatGioKnowsTheStandardOpenerGetsTheAddress) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  // What a shell would act on, all of it kept as it is by the address's serialisation.
  const std::string address = web->other_origin() + "/x;$(touch%20y)'&z?a=1&b=`id`|c";
  for (bool with_opener : {true, false}) {
    SCOPED_TRACE(with_opener ? "a stand-in xdg-open on PATH" : "no xdg-open on PATH");
    environment_changes = folders.without_handlers(with_opener);
    ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
    mark_document(dashboard());
    follow(dashboard(), address);
    const std::string failed =
        record("WARN", fmt::format("기본 브라우저로 열지 못함: {} (", address));
    auto failures = [&] {
      return std::ranges::count_if(
          program->lines(), [&](const std::string& line) { return line.starts_with(failed); });
    };
    if (with_opener) {
      EXPECT_TRUE(eventually([&] { return !folders.opener_calls().empty(); }));
    } else {
      EXPECT_TRUE(eventually([&] { return failures() > 0; }));
      for (const std::string& line : program->lines()) {
        if (line.starts_with(failed)) {
          EXPECT_NE(line.find("xdg-open"), std::string::npos) << line;
        }
      }
    }
    EXPECT_EQ(folders.opener_calls(), (std::vector<std::vector<std::string>>(1, {address})));
    EXPECT_EQ(failures(), with_opener ? 0 : 1);
    EXPECT_TRUE(folders.opened().empty());
    EXPECT_TRUE(stays(dashboard()));
    program.reset();
  }
}

}  // namespace
}  // namespace kestol::e2e
