// Pages that keep asking for what the window refuses: the page that asked stays exactly as it
// was (its document and what the user typed), the records stay one per refused navigation, and
// nothing but the window's own navigations and new-window requests is recorded.
#include <fmt/format.h>

#include "desktop.h"

namespace kestol::e2e {
namespace {

int lines_starting(Program& program, std::string_view start) {
  return int(std::ranges::count_if(
      program.lines(), [&](const std::string& line) { return line.starts_with(start); }));
}

class RefusalTest : public DesktopTest {
 protected:
  // Requests that reached the server for `path`, with or without a query.
  int requested(std::string_view path) {
    return int(std::ranges::count_if(web->log(), [&](const std::string& line) {
      const auto target = line.substr(line.rfind(' ') + 1);
      return target == path || target.starts_with(std::string(path) + "?");
    }));
  }

  // Types into the page's field the way the user's text would stand there: in the live document
  // only, gone with any reload.
  void type(std::string_view tag, std::string_view text) {
    run(tag,
        fmt::format("document.getElementById('typed').value = {};", nlohmann::json(text).dump()));
  }

  // The page `tag` is still the document marked before, shows its title bar and keeps `typed`.
  ::testing::AssertionResult intact(std::string_view tag, std::string_view typed) {
    auto answer = web->run(std::string(tag),
                           fmt::format("return [window.__e2eDocument === true, "
                                       "!!({0}) && {0}.isConnected, "
                                       "document.getElementById('typed').value];",
                                       BAND_HOST),
                           5s);
    if (answer && (*answer)["value"] == nlohmann::json{true, true, typed})
      return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << tag << " is not the same page with its title bar and " << typed << ": "
                   << (answer ? answer->dump() : std::string("no answer")) << "; its records:";
    for (const std::string& line : program->lines())
      if (line.find("kestol_desktop_lib: ") != std::string::npos) failure << "\n  " << line;
    return failure;
  }

  static constexpr std::string_view FIELD = "<input id='typed'>";
};

// An in-window path that the server sends to an address of another scheme, after a GET or a
// POST and with each kind of redirect, and pages that refresh to such an address.
TEST_F(RefusalTest, ARefusedRedirectOrRefreshLeavesThePageAndWhatWasTyped) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  struct Case {
    std::string name;
    std::string how;       // what the dashboard runs to get there
    std::string path;      // the in-window path asked for
    std::string location;  // where it sends the window
  };
  // Each to an address of its own: a page that asks for one address again soon after is not
  // recorded again.
  const std::vector<Case> cases = {
      {"301", "location.href = '/dashboard/r301';", "/dashboard/r301", "about:blank#301"},
      {"302", "location.href = '/dashboard/r302';", "/dashboard/r302", "about:blank#302"},
      {"307", "location.href = '/dashboard/r307';", "/dashboard/r307", "about:blank#307"},
      {"308", "location.href = '/dashboard/r308';", "/dashboard/r308", "about:blank#308"},
      {"srcdoc", "location.href = '/dashboard/srcdoc';", "/dashboard/srcdoc", "about:srcdoc"},
      {"data", "location.href = '/dashboard/data';", "/dashboard/data",
       "data:text/html,<p>data</p>"},
      {"after a POST", "document.getElementById('post').submit();", "/dashboard/post",
       "about:blank#post"},
      {"307 after a POST", "document.getElementById('post307').submit();", "/dashboard/post307",
       "about:blank#post307"},
  };
  for (const Case& c : cases) {
    const int status = c.name.starts_with("30")       ? std::stoi(c.name.substr(0, 3))
                       : c.name == "307 after a POST" ? 307
                                                      : 302;
    web->respond(c.path, [status, location = c.location](const httplib::Request&,
                                                         httplib::Response& response) {
      response.status = status;
      response.set_header("Location", location);
    });
  }
  const std::string forms = std::string(FIELD) +
                            "<form id='post' method='post' action='/dashboard/post'>"
                            "<input name='secret' value='1'></form>"
                            "<form id='post307' method='post' action='/dashboard/post307'></form>";
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(forms));
  mark_document(dashboard());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string typed = "unsaved " + c.name;
    type(dashboard(), typed);
    const int records = program->count(not_opened(c.location));
    leave(dashboard(), c.how);
    EXPECT_TRUE(eventually([&] { return requested(c.path) == 1; }));
    EXPECT_TRUE(program->wait_for_line(not_opened(c.location), records + 1));
    EXPECT_TRUE(intact(dashboard(), typed));
    EXPECT_EQ(program->count(not_opened(c.location)), records + 1);
    EXPECT_EQ(requested(c.path), 1);
  }
  EXPECT_EQ(program->count(page_finished(dashboard())), 1);
  EXPECT_EQ(requested("/dashboard"), 1);
  EXPECT_TRUE(folders.opened().empty());
}

// A page that refreshes to a refused address, at once or after a moment, by its own markup or by
// an element its script puts in, is refused once and recorded once: the page stays as it was,
// with what was typed, and is never loaded again.
TEST_F(RefusalTest, ARefreshToARefusedAddressIsRefusedOnceAndDoesNotGoRound) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  struct Case {
    std::string path;
    std::string refused;  // where the refresh goes
    std::string head;     // what the page's head holds
  };
  const auto meta = [](std::string_view content) {
    return fmt::format("<meta http-equiv='refresh' content='{}'>", content);
  };
  const std::vector<Case> cases = {
      {"/dashboard/refresh-now", "about:blank", meta("0;url=about:blank")},
      {"/dashboard/refresh-later", "data:text/html,later", meta("1;url=data:text/html,later")},
      {"/dashboard/refresh-quoted", "about:blank#quoted", meta("0; URL=\"about:blank#quoted\"")},
      {"/dashboard/refresh-inserted", "about:blank#inserted",
       "<script>addEventListener('DOMContentLoaded', () => document.head.insertAdjacentHTML("
       "'beforeend', \"<meta http-equiv='refresh' content='0;url=about:blank#inserted'>\"));"
       "</script>"},
  };
  for (const Case& c : cases) web->page(c.path, page(FIELD, c.head));
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  std::string from = dashboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string address = web_origin() + c.path;
    go(from, address);
    ASSERT_TRUE(wait_loaded(address));
    mark_document(address);
    type(address, "unsaved");
    EXPECT_TRUE(program->wait_for_line(not_opened(c.refused)));
    // The page itself waits a while: had the window loaded it again, a new document would have
    // answered the next request, and the server would have seen the page once more.
    EXPECT_EQ(run(address, "await new Promise(done => setTimeout(done, 2500)); return true;"),
              true);
    EXPECT_TRUE(intact(address, "unsaved"));
    EXPECT_EQ(requested(c.path), 1);
    EXPECT_EQ(program->count(page_finished(address)), 1);
    EXPECT_EQ(program->count(not_opened(c.refused)), 1);
    from = address;
  }
  EXPECT_TRUE(folders.opened().empty());
}

// A page that sends the window to a local file each time it loads: the engine ends the page's
// process for it, and the window puts the page back once, never round again, with one record.
TEST_F(RefusalTest, APageProcessLostForALocalFileIsPutBackOnceAndNotRound) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string file = "file:///etc/hostname";
  web->respond("/dashboard/to-file", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", file);
  });
  web->page("/dashboard/again",
            page("",
                 "<script>addEventListener('load', () => "
                 "setTimeout(() => location.href = '/dashboard/to-file', 300));</script>"));
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const std::string again = web_origin() + "/dashboard/again";
  go(dashboard(), again);
  // Loaded, lost, put back once, and lost again once it asks once more.
  EXPECT_TRUE(wait_loaded(again, 2));
  EXPECT_TRUE(eventually([&] { return requested("/dashboard/to-file") == 2; }));
  EXPECT_FALSE(program->wait_for_line(page_finished(again), 3, 5s))
      << "the page was put back again";
  EXPECT_EQ(program->count(page_finished(again)), 2);
  EXPECT_EQ(requested("/dashboard/to-file"), 2);
  EXPECT_EQ(program->count(not_opened(file)), 1);
  EXPECT_TRUE(folders.opened().empty());
}

// Local files asked for as images, by the page and by a foreign frame in it, are no navigations:
// nothing is recorded for them, while a navigation to a refused address still is, once.
TEST_F(RefusalTest, RefusedImagesAreNotRecordedAndRefusedNavigationsAreOnce) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string frame_origin = web->other_origin();
  web->page("/foreign/frame.html", page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(
      fmt::format("<iframe src='{}/foreign/frame.html'></iframe>", frame_origin)));
  mark_document(dashboard());
  const std::string images =
      "for (let i = 0; i < 500; ++i) { const image = new Image(); "
      "image.src = 'file:///etc/hostname?' + i; document.body.append(image); } "
      "await new Promise(done => setTimeout(done, 500)); return true;";
  EXPECT_EQ(run(dashboard(), images), true);
  EXPECT_EQ(run("frame:" + frame_origin, images), true);
  // A refused navigation after them is recorded, and is the only record.
  leave(dashboard(), "location.href = 'about:blank';");
  EXPECT_TRUE(program->wait_for_line(not_opened("about:blank")));
  EXPECT_TRUE(stays(dashboard()));
  EXPECT_EQ(lines_starting(*program, record("WARN", "열지 않은 주소: ")), 1);
  EXPECT_EQ(lines_starting(*program, record("WARN", "페이지가 남기는 기록이 너무 많음")), 0);
}

// A foreign frame that sends the top-level frame elsewhere, again and again and each way it can
// (top.location, a link and a form aimed at _top), hands nothing to the default browser and
// nothing reaches the server, though the user once clicked in it (the engine lets a frame of
// another site navigate the top-level frame only then); a real click on its link aimed at _top
// hands that address out once, and a plain link of the page still goes to the browser.
TEST_F(RefusalTest, AForeignFrameHandsOutATopLevelAddressOnlyForTheUsersClick) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string other = web->other_origin();
  const std::string clicked = other + "/foreign/clicked";
  const std::string plain = other + "/foreign/plain";
  web->page("/foreign/frame.html",
            page(fmt::format("<p id='text' style='padding: 10px;'>text</p>"
                             "<a id='top' target='_top' href='{}' style='display: block; "
                             "padding: 10px;'>top</a><a id='scripted' target='_top'>scripted</a>"
                             "<form id='form' target='_top' method='post'></form>",
                             clicked)));
  ASSERT_NO_FATAL_FAILURE(
      start_on_dashboard(fmt::format("{}<p><a id='plain' href='{}'>plain</a></p>"
                                     "<iframe id='frame' src='{}/foreign/frame.html'></iframe>",
                                     FIELD, plain, other)));
  mark_document(dashboard());
  type(dashboard(), "unsaved");
  const std::string frame = "frame:" + other;
  // A real click on an element of the frame: its place on the screen is the frame's in the page
  // plus the element's in the frame.
  auto click_in_frame = [&](std::string_view id) {
    const auto box = run(dashboard(),
                         "const frame = document.getElementById('frame');"
                         "const r = frame.getBoundingClientRect();"
                         "return [r.left + frame.clientLeft, r.top + frame.clientTop];");
    const auto element =
        run(frame, fmt::format("const r = document.getElementById('{}').getBoundingClientRect();"
                               "return [r.left + r.width / 2, r.top + r.height / 2];",
                               id));
    ASSERT_TRUE(box.is_array() && element.is_array());
    const Rect area = window->geometry();
    click({area.x + int(box[0].get<double>() + element[0].get<double>()),
           area.y + int(box[1].get<double>() + element[1].get<double>())});
  };
  ASSERT_NO_FATAL_FAILURE(click_in_frame("text"));

  // Every 150 ms for 4.5 s, each of the three ways in turn; what the engine refuses the frame
  // itself is kept, as the attempts must be real.
  constexpr int PUSHES = 30;
  leave(frame,
        fmt::format("window.__failed = []; let n = 0; const timer = setInterval(() => {{"
                    "  const address = '{}/foreign/pushed?' + n;"
                    "  try {{"
                    "    if (n % 3 === 0) top.location = address;"
                    "    if (n % 3 === 1) {{ const link = document.getElementById('scripted');"
                    "      link.href = address; link.click(); }}"
                    "    if (n % 3 === 2) {{ const form = document.getElementById('form');"
                    "      form.action = address; form.submit(); }}"
                    "  }} catch (error) {{ window.__failed.push(String(error)); }}"
                    "  window.__pushed = ++n; if (n === {}) clearInterval(timer);"
                    "}}, 150);",
                    other, PUSHES));
  EXPECT_EQ(run(frame, fmt::format("while (!(window.__pushed >= {})) "
                                   "await new Promise(done => setTimeout(done, 50));"
                                   "return window.__failed;",
                                   PUSHES)),
            nlohmann::json::array());
  EXPECT_TRUE(intact(dashboard(), "unsaved"));
  EXPECT_EQ(requested("/foreign/pushed"), 0);
  EXPECT_TRUE(folders.opened().empty());

  ASSERT_NO_FATAL_FAILURE(click_in_frame("top"));
  EXPECT_TRUE(folders.wait_opened(clicked));
  // The page itself waits a while: a second hand-out would have come by then.
  EXPECT_EQ(run(dashboard(), "await new Promise(done => setTimeout(done, 1000)); return true;"),
            true);
  EXPECT_EQ(folders.opened(), std::vector<std::string>{clicked});

  // A plain link of the page, clicked, leaves for the browser as ever.
  click(centre_of(dashboard(), "document.getElementById('plain')"));
  EXPECT_TRUE(folders.wait_opened(plain));
  EXPECT_TRUE(intact(dashboard(), "unsaved"));
  EXPECT_EQ(folders.opened(), (std::vector<std::string>{clicked, plain}));
  EXPECT_EQ(requested("/foreign/clicked") + requested("/foreign/plain"), 0);
}

// window.open with the target "_self" navigates the window itself; a document rewritten with
// document.open() several times still hands out each request once.
TEST_F(RefusalTest, SelfTargetsNavigateAndARewrittenDocumentHandsOutEachRequestOnce) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->page("/dashboard/next", page());
  web->page("/dashboard/rewritten", page());
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const std::string next = web_origin() + "/dashboard/next";
  leave(dashboard(), "window.open('/dashboard/next', '_self');");
  EXPECT_TRUE(wait_loaded(next));

  const std::string rewritten = web_origin() + "/dashboard/rewritten";
  go(next, rewritten);
  ASSERT_TRUE(wait_loaded(rewritten));
  const std::string popup = web->other_origin() + "/popup";
  EXPECT_EQ(run(rewritten,
                fmt::format("const controller = document.scripts[0].text;"
                            "for (let i = 0; i < 4; ++i) {{ document.open(); "
                            "document.write('<p>rewritten ' + i + '</p>'); document.close(); }}"
                            "await new Promise(done => setTimeout(done, 100));"
                            "window.open('{}'); return true;",
                            popup)),
            true);
  EXPECT_TRUE(folders.wait_opened(popup));
  EXPECT_TRUE(program->wait_for_line(new_window(popup, false)));
  // The rewritten page still answers: a second request would have been handed out by now.
  EXPECT_EQ(run(rewritten, "await new Promise(done => setTimeout(done, 500)); return true;"), true);
  EXPECT_EQ(folders.opened(), std::vector<std::string>{popup});
  EXPECT_EQ(program->count(new_window(popup, false)), 1);
  EXPECT_EQ(program->count(page_finished(next)), 1);
}

// A redirect to the app page's own scheme never loads, and is never said to have started.
TEST_F(RefusalTest, ARedirectThatNeverLoadsIsNotSaidToStart) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string app_page = "kestol://localhost/index.html";
  web->respond("/dashboard/to-app", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", app_page);
  });
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(FIELD));
  mark_document(dashboard());
  type(dashboard(), "unsaved");
  const int started = program->count(page_started(app_page));
  leave(dashboard(), "location.href = '/dashboard/to-app';");
  EXPECT_TRUE(eventually([&] { return requested("/dashboard/to-app") == 1; }));
  EXPECT_TRUE(intact(dashboard(), "unsaved"));
  EXPECT_EQ(program->count(page_started(app_page)), started);
  EXPECT_EQ(program->count(page_finished(app_page)), 1);
}

}  // namespace
}  // namespace kestol::e2e
