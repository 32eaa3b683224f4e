// The navigation policy against a web origin that logs every request it receives: what the
// window refuses never reaches a server, what it hands out reaches the stand-in browser once,
// and whatever happens the window still shows a page with its title bar.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <fstream>

#include "desktop.h"

namespace kestol::e2e {
namespace {

constexpr std::string_view APP_PAGE = "kestol://localhost/index.html";

// The window's record of a refused address it handed to nothing, as nobody acted for it.
std::string not_handed_out(std::string_view address) {
  return fmt::format("DEBUG kestol_page: 아무도 누르지 않은 이동이라 넘기지 않음: {}", address);
}

void redirect(testing::PageServer& server, const std::string& path, int status,
              std::string location) {
  server.respond(path, [status, location](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  });
}

class PolicyTest : public DesktopTest {
 protected:
  // Requests that reached the servers since the start, for `path` on any host.
  int requested(std::string_view path) {
    return int(std::ranges::count_if(web->log(), [&](const std::string& line) {
      const auto target = line.substr(line.rfind(' ') + 1);
      return target == path || target.starts_with(std::string(path) + "?");
    }));
  }

  // The page `tag` is still the document marked before, and shows its title bar.
  ::testing::AssertionResult intact(std::string_view tag) {
    auto answer = web->run(std::string(tag),
                           fmt::format("return [window.__e2eDocument === true, "
                                       "!!({}) && {}.isConnected];",
                                       BAND_HOST, BAND_HOST),
                           5s);
    if (answer && (*answer)["value"] == nlohmann::json{true, true})
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tag << " is not the same page with its title bar: "
                                         << (answer ? answer->dump() : std::string("no answer"));
  }

  std::string other() const { return web->other_origin(); }
};

TEST_F(PolicyTest, RefusedAddressesNeverReachAServerAndLeaveTheWindowOnItsPage) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string origin = web_origin();
  // Redirect chains that start on in-window paths and leave them.
  redirect(*web, "/dashboard/r301", 301, other() + "/foreign/r301");
  redirect(*web, "/dashboard/r302", 302, origin + "/logout?from=r302");
  redirect(*web, "/dashboard/r307", 307, other() + "/foreign/r307");
  redirect(*web, "/dashboard/hop", 302, origin + "/dashboard/r302");
  redirect(*web, "/foreign/loop", 302, "about:blank");
  web->respond("/dashboard/refresh-header",
               [this](const httplib::Request&, httplib::Response& response) {
                 response.set_header("Refresh", fmt::format("0;url={}/foreign/refresh", other()));
                 response.set_content(page(), "text/html; charset=utf-8");
               });
  web->page("/dashboard/meta",
            page("", fmt::format("<meta http-equiv='refresh' content='0;url={}/foreign/meta'>",
                                 other())));
  web->page("/dashboard/next", page());
  const std::string forms = fmt::format(R"(
    <form id='post' method='post' action='{0}/foreign/post'><input name='secret' value='1'></form>
    <form id='logout' method='post' action='/logout'></form>)",
                                        other());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(forms));
  mark_document(dashboard());

  struct Case {
    std::string how;           // a statement the dashboard runs
    bool user;                 // for the user, on a click; otherwise by its script alone
    std::string never;         // a path that must never be requested
    std::string opened;        // what reaches the stand-in browser, once; empty: nothing
    std::string refused = {};  // the address of the "열지 않은 주소" record, if one is due
    std::string dropped = {};  // the address handed to nothing, as nobody acted for it
  };
  // What the page's script alone asks for could be an embedded frame's: only a click of the
  // user's, or a server's redirect, hands an address out.
  const std::vector<Case> cases = {
      {fmt::format("location.href = '{}/';", origin), true, "/", origin + "/"},
      {"location.href = '/pricing';", true, "/pricing", origin + "/pricing"},
      {"location.href = '/logout';", true, "/logout", origin + "/logout"},
      {"location.href = '/logout';", false, "/logout", "", "", origin + "/logout"},
      {"location.assign('/dashboards');", true, "/dashboards", origin + "/dashboards"},
      {fmt::format("location.href = '{}/foreign/link';", other()), true, "/foreign/link",
       other() + "/foreign/link"},
      {fmt::format("location.href = '{}/foreign/unasked';", other()), false, "/foreign/unasked", "",
       "", other() + "/foreign/unasked"},
      {"document.getElementById('post').submit();", true, "/foreign/post",
       other() + "/foreign/post"},
      {"document.getElementById('post').submit();", false, "/foreign/post", "", "",
       other() + "/foreign/post"},
      {"document.getElementById('logout').submit();", true, "/logout", origin + "/logout"},
      {fmt::format("location.href = '{}/foreign/loop';", other()), true, "/foreign/loop",
       other() + "/foreign/loop"},
      {"location.href = '/dashboard/r301';", false, "/foreign/r301", other() + "/foreign/r301"},
      {"location.href = '/dashboard/hop';", false, "/logout", origin + "/logout?from=r302"},
      {"location.href = '/dashboard/r307';", false, "/foreign/r307", other() + "/foreign/r307"},
      {"location.href = 'mailto:help@example.org';", true, "", "mailto:help@example.org"},
      {"location.href = 'mailto:unasked@example.org';", false, "", "", "",
       "mailto:unasked@example.org"},
      {"location.href = 'tel:+8221234';", false, "", "", "tel:+8221234"},
      // Refused by the engine inside the page's process, before anything reaches the window;
      // the engine says no more of it than of a local image (which is no navigation).
      {"location.href = 'file:///etc/hostname';", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + (c.user ? " (clicked)" : " (by script)"));
    const auto opened_before = folders.opened();
    const int refused_before = c.refused.empty() ? 0 : program->count(not_opened(c.refused));
    const int dropped_before = c.dropped.empty() ? 0 : program->count(not_handed_out(c.dropped));
    if (c.user)
      act(dashboard(), c.how);
    else
      leave(dashboard(), c.how);
    if (!c.opened.empty()) {
      // Some addresses are handed over more than once in this table: wait for this time's.
      EXPECT_TRUE(eventually([&] { return folders.opened().size() > opened_before.size(); }));
    }
    if (!c.dropped.empty()) {
      EXPECT_TRUE(program->wait_for_line(not_handed_out(c.dropped), dropped_before + 1));
    }
    if (!c.refused.empty()) {
      EXPECT_TRUE(program->wait_for_line(not_opened(c.refused), refused_before + 1));
    }
    EXPECT_TRUE(intact(dashboard()));
    if (!c.never.empty()) {
      EXPECT_EQ(requested(c.never), 0) << "reached the server";
    }
    auto expected = opened_before;
    if (!c.opened.empty()) expected.push_back(c.opened);
    EXPECT_EQ(folders.opened(), expected);
    if (!c.refused.empty()) {
      EXPECT_EQ(program->count(not_opened(c.refused)), refused_before + 1);
    }
  }
  // Each in-window first hop was asked for once, and none of the refused pages finished.
  EXPECT_EQ(requested("/dashboard/r302"), 1);
  EXPECT_EQ(program->count(page_finished(dashboard())), 1);

  // In-window pages that send the window elsewhere by themselves: nobody acted for it (and the
  // engine would not say whether a frame asked), so it is handed to nothing.
  for (const auto& [path, leaving] : std::vector<std::pair<std::string, std::string>>{
           {"/dashboard/meta", "/foreign/meta"},
           {"/dashboard/refresh-header", "/foreign/refresh"}}) {
    SCOPED_TRACE(path);
    go(dashboard(), path);
    ASSERT_TRUE(wait_loaded(origin + path));
    EXPECT_TRUE(program->wait_for_line(not_handed_out(other() + leaving)));
    EXPECT_EQ(requested(leaving), 0);
    mark_document(origin + path);
    EXPECT_TRUE(intact(origin + path));
    go(origin + path, dashboard());
    ASSERT_TRUE(wait_loaded(dashboard(), program->count(page_finished(dashboard())) + 1));
  }
  EXPECT_EQ(std::ranges::count(folders.opened(), other() + "/foreign/meta"), 0);
  EXPECT_EQ(std::ranges::count(folders.opened(), other() + "/foreign/refresh"), 0);
}

TEST_F(PolicyTest, EmbeddedFramesNeitherLeaveTheWindowNorPromptNorOpenWindowsUnasked) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->respond(
      "/foreign/secret", [this](const httplib::Request& request, httplib::Response& response) {
        if (!request.get_header_value("Authorization").empty()) {
          response.set_content(page("<p>signed in</p>"), "text/html; charset=utf-8");
          return;
        }
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"foreign\"");
        response.set_content(page("", "<title>unauthorised</title>"), "text/html; charset=utf-8");
      });
  web->page("/foreign/frame.html", page("<a id='top' target='_top' href='/foreign/top'>top</a>"));
  const std::string frames = fmt::format(
      "<iframe src='{0}/foreign/frame.html'></iframe>"
      "<iframe src='mailto:frame@example.org'></iframe><iframe src='tel:+8200000'></iframe>"
      "<iframe id='secret' src='{0}/foreign/secret'></iframe>",
      other());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(frames));
  mark_document(dashboard());
  const std::string frame = "frame:" + other();

  // The framed challenge gets no prompt, which would cover the middle of the page.
  EXPECT_TRUE(eventually([&] { return requested("/foreign/secret") == 1; }));
  const Rect area = window->geometry();
  EXPECT_TRUE(
      near(Screenshot::of({area.x + area.width / 2, area.y + area.height / 2, 1, 1}).at(0, 0),
           rgb(PAPER)));
  EXPECT_EQ(requested("/foreign/secret"), 1);

  // Scripts of a frame open no window without the user.
  run(frame,
      fmt::format("for (let i = 0; i < 20; ++i) window.open('{}/foreign/popup?' + i);", other()));
  // A frame that sends the top-level document elsewhere is refused like the page itself.
  // Its script's click on a link aimed at _top is no act of the user's: nothing is handed out.
  leave(frame, "document.getElementById('top').click();");
  EXPECT_TRUE(intact(dashboard()));
  EXPECT_EQ(run(dashboard(), "await new Promise(done => setTimeout(done, 500)); return true;"),
            true);
  EXPECT_EQ(requested("/foreign/popup"), 0);
  EXPECT_EQ(requested("/foreign/top"), 0);
  EXPECT_TRUE(folders.opened().empty()) << "opened by a frame";
  EXPECT_EQ(program->count(not_opened("mailto:frame@example.org")), 0);
  EXPECT_EQ(program->count(not_opened("tel:+8200000")), 0);
  EXPECT_EQ(program->count(record("INFO", "새 창 요청 → 기본 브라우저: " + other() +
                                              "/foreign/popup?0 (같은 출처: false)")),
            0);
}

struct Redirect {
  const char* location;
  bool recorded;  // with the record "열지 않은 주소"
  // The engine ends the page's web process, and the page shown before is loaded once more.
  bool put_back = false;
};

// A redirect to an address other than http or https is refused (the app page, which stays in the
// window, aside); the page stays, though it loses its connections (the test's page controller
// among them), so the screen tells.
class PolicyRedirectTest : public PolicyTest, public ::testing::WithParamInterface<Redirect> {};

TEST_P(PolicyRedirectTest, ARedirectToAnotherSchemeIsRefusedOnceAndThePageStays) {
  const auto [location, recorded, put_back] = GetParam();
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  redirect(*web, "/dashboard/elsewhere", 302, location);
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  leave(dashboard(), "location.href = '/dashboard/elsewhere';");
  ASSERT_TRUE(eventually([&] { return requested("/dashboard/elsewhere") == 1; }));
  if (recorded) {
    EXPECT_TRUE(program->wait_for_line(not_opened(location)));
  }
  if (put_back) {
    EXPECT_TRUE(wait_loaded(dashboard(), 2));
  }
  EXPECT_TRUE(shows_colour({window->geometry().width / 2, 16}, BAND));
  EXPECT_TRUE(shows_colour({window->geometry().width / 2, 300}, PAPER));
  EXPECT_EQ(program->count(not_opened(location)), recorded ? 1 : 0);
  if (recorded) {
    EXPECT_EQ(program->count(page_finished(dashboard())), put_back ? 2 : 1);
    EXPECT_EQ(program->count(page_started(location)), 0);
  }
  EXPECT_EQ(requested("/dashboard/elsewhere"), 1);
  EXPECT_TRUE(folders.opened().empty());
}

INSTANTIATE_TEST_SUITE_P(Schemes, PolicyRedirectTest,
                         ::testing::Values(Redirect{"about:blank", true},
                                           Redirect{"data:text/html,<p>data</p>", true},
                                           Redirect{"file:///etc/hostname", true, true},
                                           Redirect{"kestol://localhost/index.html", false}));

// Where the program keeps its compiled content rules.
std::filesystem::path rules_folder(const UserFolders& folders) {
  return std::filesystem::path(*folders.environment().at("XDG_CACHE_HOME")) / "com.kestol.desktop" /
         "content-rules";
}

// The compiled rules a start leaves on disk, by file name.
std::vector<std::string> kept_rules(const UserFolders& folders) {
  const auto folder = rules_folder(folders);
  std::vector<std::string> names;
  if (std::filesystem::is_directory(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(PolicyTest, ALaterStartUsesTheRulesKeptOnDiskAndDropsThoseOfOtherScopes) {
  const auto folder = rules_folder(folders);
  std::filesystem::create_directories(folder);
  // A list left by another build (another name), and one that is not a compiled list at all.
  std::ofstream(folder / "ContentRuleList-top-level-documents") << "left by an earlier build";
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  ASSERT_TRUE(eventually([&] { return kept_rules(folders).size() == 1; }))
      << "kept: " << fmt::format("{}", fmt::join(kept_rules(folders), ", "));
  const std::string kept = kept_rules(folders).front();
  EXPECT_TRUE(kept.starts_with("ContentRuleList-top-level-documents-")) << kept;
  const auto compiled_at = std::filesystem::last_write_time(folder / kept);
  program.reset();

  // The next start finds the same rules and compiles nothing; they keep the window as before.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_loaded(dashboard()));
  mark_document(dashboard());
  const std::string away = other() + "/foreign/kept";
  follow(dashboard(), away);
  EXPECT_TRUE(folders.wait_opened(away));
  EXPECT_EQ(requested("/foreign/kept"), 0);
  EXPECT_TRUE(intact(dashboard()));
  EXPECT_EQ(kept_rules(folders), std::vector<std::string>{kept});
  EXPECT_EQ(std::filesystem::last_write_time(folder / kept), compiled_at);
}

TEST_F(PolicyTest, ABlankDocumentTurnsBackToThePageOnce) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  leave(dashboard(), "location.replace('about:blank');");
  EXPECT_TRUE(program->wait_for_line(not_opened("about:blank")));
  EXPECT_TRUE(wait_loaded(dashboard(), 2));
  EXPECT_TRUE(run(dashboard(), fmt::format("return {}.isConnected;", BAND_HOST)) == true);
  EXPECT_EQ(program->count(not_opened("about:blank")), 1);
  EXPECT_EQ(program->count(page_started("about:blank")), 0);
  EXPECT_EQ(program->count(page_finished("about:blank")), 0);
}

TEST_F(PolicyTest, CredentialsInAnInWindowAddressKeepThePageBridge) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->page("/dashboard/creds", page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const std::string with_credentials =
      fmt::format("http://user:secret@127.0.0.1:{}/dashboard/creds", WEB_PORT);
  go(dashboard(), with_credentials);
  ASSERT_TRUE(wait_loaded(with_credentials));
  const std::string tag = web_origin() + "/dashboard/creds";
  EXPECT_EQ(run(tag, "return await window.__KESTOL_BRIDGE__.invoke('plugin:window|is_maximized');"),
            false);
  // A document that the page opens anew still gets its answers.
  EXPECT_EQ(run(tag, R"(
      document.open(); document.write('<p>rewritten</p>'); document.close();
      return await window.__KESTOL_BRIDGE__.invoke('plugin:window|is_maximized');)"),
            false);
  EXPECT_TRUE(folders.opened().empty());
}

TEST_F(PolicyTest, AnInWindowPageThatCannotLoadGivesTheNoConnectionScreenAndRetriesThere) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const std::string next = web_origin() + "/dashboard/next?x=1";
  // The connection drops mid-session, just before the page goes on.
  run(dashboard(), fmt::format("setTimeout(() => location.href = '{}', 1500);", next));
  web.reset();
  const std::string app_page = fmt::format("{}#{}", APP_PAGE, next);
  ASSERT_TRUE(wait_loaded(app_page));
  std::optional<Rect> offline;
  ASSERT_TRUE(eventually([&] { return (offline = retry_button()).has_value(); }, 30s));
  EXPECT_TRUE(shows_colour({window->geometry().width / 2, 16}, BAND));
  // The load never started: nothing answered its request.
  EXPECT_EQ(program->count(page_started(next)), 0);
  EXPECT_EQ(program->count(page_finished(next)), 0);

  // Back online, a retry returns to the page that failed.
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->page("/dashboard/next", page());
  press_retry(*offline);
  EXPECT_TRUE(wait_loaded(next));
  EXPECT_TRUE(folders.opened().empty());
}

}  // namespace
}  // namespace kestol::e2e

namespace kestol::e2e {
namespace {

int lines_starting(Program& program, std::string_view start) {
  return int(std::ranges::count_if(
      program.lines(), [&](const std::string& line) { return line.starts_with(start); }));
}

// A page that asks for new windows without end gets a few a second handed to the browser and one
// record for the rest, and the window keeps answering: its drawn close button closes it at once.
TEST_F(PolicyTest, AFloodOfNewWindowsHandsOutAFewASecondAndTheWindowStaysResponsive) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const auto began = std::chrono::steady_clock::now();
  leave(dashboard(), fmt::format("for (let i = 0; i < 10000; ++i) window.open('{0}/flood?' + i);"
                                 "setInterval(() => {{ for (let i = 0; i < 30; ++i) "
                                 "window.open('{0}/more?' + i); }}, 100);",
                                 other()));
  const std::string dropped =
      record("WARN", "기본 브라우저로 넘길 주소가 너무 많음: 10초에 20개까지");
  EXPECT_TRUE(eventually([&] { return lines_starting(*program, dropped) > 0; }));
  EXPECT_TRUE(eventually([&] { return !folders.opened().empty(); }));

  const Rect now = window->geometry();
  const auto pressed = std::chrono::steady_clock::now();
  click({now.x + now.width - 1, now.y});
  EXPECT_EQ(program->wait_exit(1s), 0) << "the close button did not close the window in a second";
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_LT(ended - pressed, 1s);

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ended - began).count() + 1;
  EXPECT_LE(std::ssize(folders.opened()), 20 * (seconds / 10 + 1));
  EXPECT_EQ(lines_starting(*program, dropped), 1);
  EXPECT_EQ(requested("/flood"), 0);
}

// Local files a page asks for in a loop as images are no navigations: no record at all, and the
// page stays.
TEST_F(PolicyTest, AFloodOfLocalImagesWritesNoRecords) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  mark_document(dashboard());
  EXPECT_EQ(run(dashboard(),
                "for (let i = 0; i < 2000; ++i) { const image = new Image(); "
                "image.src = 'file:///etc/hostname?' + i; document.body.append(image); } "
                "await new Promise(done => setTimeout(done, 1000)); return true;"),
            true);
  EXPECT_TRUE(stays(dashboard()));
  EXPECT_EQ(lines_starting(*program, record("WARN", "열지 않은 주소: ")), 0);
  EXPECT_EQ(lines_starting(*program, record("WARN", "페이지가 남기는 기록이 너무 많음")), 0);
  EXPECT_TRUE(folders.opened().empty());
}

}  // namespace
}  // namespace kestol::e2e
