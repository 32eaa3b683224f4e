// The drawn title bar in the real window, on the app page and on pages of the web origin: its
// buttons and drag area acting on the window, its fade, its keyboard behaviour and its shielding
// from the page.
#include <fmt/format.h>

#include "desktop.h"

namespace kestol::e2e {
namespace {

const std::string MAXIMIZE = band_part(".max");
const std::string TITLE = band_part(".title");

// The maximise button as the page sees it: its label, its title and its icon's shapes.
const std::string MAXIMIZE_STATE = fmt::format(R"(
  const button = {};
  return [button.getAttribute('aria-label'), button.title,
          [...button.querySelector('svg').children].map((shape) => shape.localName)];)",
                                               MAXIMIZE);
const nlohmann::json SHOWS_MAXIMIZE = {"최대화", "최대화", {"rect"}};
const nlohmann::json SHOWS_RESTORE = {"이전 크기로", "이전 크기로", {"rect", "path"}};

class TitleBarTest : public DesktopTest {
 protected:
  // A point of the window's title area, `offset` pixels from its left edge.
  Point title_point(int offset = 300) {
    Rect area = window->geometry();
    return {area.x + offset, area.y + 16};
  }

  bool button_shows(const nlohmann::json& expected) {
    return eventually([&] { return run(dashboard(), MAXIMIZE_STATE) == expected; });
  }
};

TEST_F(TitleBarTest, ButtonsMinimiseMaximiseRestoreAndClose) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  auto band = run(dashboard(), fmt::format(R"(
    const host = {};
    const bar = host.shadowRoot.children[1];
    return {{
      last: document.body.lastElementChild === host,
      shadow: [...host.shadowRoot.children].map((child) => child.localName),
      bar: [bar.className, bar.getAttribute('role')],
      title: [bar.children[0].className, bar.children[0].textContent,
              bar.children[0].getAttribute('data-kestol-drag-region')],
      buttons: [...bar.querySelectorAll('button')].map(
          (button) => [button.className, button.getAttribute('aria-label'), button.tabIndex]),
    }};)",
                                           BAND_HOST));
  EXPECT_EQ(band,
            (nlohmann::json{
                {"last", true},
                {"shadow", {"style", "div"}},
                {"bar", {"bar", "presentation"}},
                {"title", {"title", "케스톨", ""}},
                {"buttons", {{"min", "최소화", -1}, {"max", "최대화", -1}, {"close", "닫기", -1}}},
            }));

  click(centre_of(dashboard(), band_part(".min")));
  EXPECT_TRUE(eventually([&] { return window->has_state("_NET_WM_STATE_HIDDEN"); }));
  window->activate();
  ASSERT_TRUE(eventually([&] { return !window->has_state("_NET_WM_STATE_HIDDEN"); }));

  const Rect restored = window->geometry();
  click(centre_of(dashboard(), MAXIMIZE));
  EXPECT_TRUE(eventually([&] { return window->maximized(); }));
  EXPECT_TRUE(window->wait_geometry([](const Rect& now) { return now == SCREEN; }));
  // The button follows once the burst of resizes has settled.
  EXPECT_TRUE(button_shows(SHOWS_RESTORE)) << run(dashboard(), MAXIMIZE_STATE);

  click(centre_of(dashboard(), MAXIMIZE));
  EXPECT_TRUE(eventually([&] { return !window->maximized(); }));
  EXPECT_TRUE(window->wait_geometry([&](const Rect& now) { return now == restored; }));
  EXPECT_TRUE(button_shows(SHOWS_MAXIMIZE)) << run(dashboard(), MAXIMIZE_STATE);

  // The close button reaches the window's top-right corner: no border grip takes that pixel.
  const Rect now = window->geometry();
  click({now.x + now.width - 1, now.y});
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_FALSE(window->exists());
}

TEST_F(TitleBarTest, OnTheAppPageTheBandAndThePagesDragStripActOnTheWindow) {
  // Nothing answers at the web origin, so the window stays on the app page.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(program->wait_for_line(page_finished("kestol://localhost/index.html")));
  EXPECT_TRUE(shows_colour({300, 10}, BAND));

  // The page's drag strip reaches 20 pixels below the band.
  const Rect opened = window->geometry();
  const Point strip{opened.x + 300, opened.y + 42};
  EXPECT_TRUE(drag(strip, {strip.x + 80, strip.y + 60}, [&] {
    Rect now = window->geometry();
    return now.x == opened.x + 80 && now.y == opened.y + 60;
  }));

  // The buttons are 46 pixels wide at the band's right end: minimise, maximise, close.
  auto button = [&](int from_right) {
    Rect area = window->geometry();
    return Point{area.x + area.width - 46 * from_right + 23, area.y + 16};
  };
  click(button(2));
  EXPECT_TRUE(eventually([&] { return window->maximized(); }));
  click(button(1));
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(TitleBarTest, TitleMovesTheWindowAndADoublePressTogglesMaximise) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const Rect opened = window->geometry();
  const Point title = title_point();
  EXPECT_TRUE(drag(title, {title.x + 150, title.y + 100}, [&] {
    Rect now = window->geometry();
    return now.x == opened.x + 150 && now.y == opened.y + 100;
  }));
  const Rect moved = window->geometry();
  EXPECT_EQ(moved.width, opened.width);

  // A press on a button is not a drag: the window stays where it is (and the release away from
  // the button is no click either).
  const Point button = centre_of(dashboard(), MAXIMIZE);
  EXPECT_FALSE(drag(
      button, {button.x - 200, button.y + 150}, [&] { return window->geometry() != moved; }, 2s));
  EXPECT_EQ(window->geometry(), moved);
  EXPECT_FALSE(window->maximized());

  click(title_point(), 2);
  EXPECT_TRUE(eventually([&] { return window->maximized(); }));
  EXPECT_TRUE(button_shows(SHOWS_RESTORE));
  // Elsewhere on the title, so that the engine does not count the presses as a third and fourth.
  click(title_point(500), 2);
  EXPECT_TRUE(eventually([&] { return !window->maximized(); }));
  EXPECT_TRUE(window->wait_geometry([&](const Rect& now) { return now == moved; }));
  EXPECT_TRUE(button_shows(SHOWS_MAXIMIZE));
}

TEST_F(TitleBarTest, FadesWhileTheWindowIsInactiveAndTabNeverReachesAButton) {
  ASSERT_NO_FATAL_FAILURE(
      start_on_dashboard("<input id='name'><a id='link' href='/dashboard/next'>next</a>"));
  const std::string faded = fmt::format(
      "return [{0}.classList.contains('inactive'), getComputedStyle({1}).opacity,"
      " getComputedStyle({2}).opacity, getComputedStyle({3}).opacity];",
      band_part(".bar"), TITLE, band_part(".min"), band_part(".close"));

  Program other({"xmessage", "-title", "kestol-e2e-other", "another window"}, {});
  auto other_window = XWindow::named("kestol-e2e-other");
  ASSERT_TRUE(other_window);
  other_window->activate();
  EXPECT_TRUE(eventually([&] {
    return run(dashboard(), faded) == nlohmann::json{true, "0.55", "0.55", "0.55"};
  })) << run(dashboard(), faded);
  window->activate();
  EXPECT_TRUE(eventually([&] {
    return run(dashboard(), faded) == nlohmann::json{false, "1", "1", "1"};
  })) << run(dashboard(), faded);

  // Tab walks the page's own controls, out of the page and back, and leaves the band out.
  const std::string focus = fmt::format(
      "return {}.shadowRoot.activeElement ? 'band' : (document.activeElement.id || "
      "document.activeElement.localName);",
      BAND_HOST);
  std::vector<std::string> focused{run(dashboard(), focus).dump()};
  for (int press = 0; press < 4; ++press) {
    key("Tab");
    eventually([&] { return run(dashboard(), focus).dump() != focused.back(); }, 5s);
    focused.push_back(run(dashboard(), focus).dump());
  }
  EXPECT_EQ(std::ranges::count(focused, "\"band\""), 0) << ::testing::PrintToString(focused);
  EXPECT_GT(std::ranges::count(focused, "\"name\""), 0) << ::testing::PrintToString(focused);
  EXPECT_GT(std::ranges::count(focused, "\"link\""), 0) << ::testing::PrintToString(focused);
}

// Page styles that would wreck the band if they reached it.
constexpr std::string_view HOSTILE_STYLES = R"(<style>
  html { font: 700 30px/3 serif; color: red; letter-spacing: 4px; text-transform: uppercase; }
  body { margin: 0; background: #FFFFFF; }
  div { padding: 20px; border: 3px solid red; background: blue; height: 100px; }
  button { width: 200px; height: 60px; background: lime; display: none; }
  svg { width: 40px; height: 40px; stroke: red; }
  .bar, .title { display: none; }
</style>)";

TEST_F(TitleBarTest, PageStylesStayOutCustomPropertiesRecolourItAndItComesBack) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard("<div>page</div>", HOSTILE_STYLES));
  const std::string layout = fmt::format(R"(
    const host = {};
    const bar = host.shadowRoot.querySelector('.bar');
    const title = bar.querySelector('.title');
    const size = (element) => [element.getBoundingClientRect().width, element.getBoundingClientRect().height];
    const style = getComputedStyle(title);
    return {{
      host: [host.getBoundingClientRect().top, size(host)[1], size(host)[0] === innerWidth],
      title: [style.paddingLeft, style.fontSize, style.fontWeight, style.letterSpacing,
              style.textTransform, style.color],
      buttons: [...bar.querySelectorAll('button')].map((button) => [...size(button),
              getComputedStyle(button).color, size(button.querySelector('svg'))[0]]),
    }};)",
                                         BAND_HOST);
  const nlohmann::json button = {46, 32, "rgb(74, 70, 62)", 10};
  EXPECT_EQ(
      run(dashboard(), layout),
      (nlohmann::json{{"host", {0, 32, true}},
                      {"title", {"84px", "12px", "650", "normal", "none", "rgb(115, 110, 100)"}},
                      {"buttons", {button, button, button}}}));
  EXPECT_TRUE(shows_colour({300, 10}, BAND));
  EXPECT_TRUE(shows_colour({300, 31}, BAND_LINE));

  run(dashboard(), R"(
    const root = document.documentElement.style;
    root.setProperty('--kestol-titlebar-bg', '#20406A');
    root.setProperty('--kestol-titlebar-line', '#C0A040');
    root.setProperty('--kestol-titlebar-label', '#00FF00');
    root.setProperty('--kestol-titlebar-ink', '#FF00FF');)");
  EXPECT_TRUE(shows_colour({300, 10}, "#20406A"));
  EXPECT_TRUE(shows_colour({300, 31}, "#C0A040"));
  EXPECT_EQ(run(dashboard(), fmt::format("return [getComputedStyle({}).color, "
                                         "getComputedStyle({}).color];",
                                         TITLE, MAXIMIZE)),
            (nlohmann::json{"rgb(0, 255, 0)", "rgb(255, 0, 255)"}));

  // A page that replaces its body's children gets the same band back, at the end.
  auto back = run(dashboard(), fmt::format(R"(
    const host = {};
    document.body.replaceChildren(document.createElement('main'), document.createElement('p'));
    await new Promise((done) => setTimeout(done, 0));
    return [{}  === host, document.body.lastElementChild === host, document.body.children.length];)",
                                           BAND_HOST, BAND_HOST));
  EXPECT_EQ(back, (nlohmann::json{true, true, 3}));
  EXPECT_TRUE(shows_colour({300, 10}, "#20406A"));
}

// Style sheets of user-written content that try to take the band away or lie over it. Each also
// paints the page's root green, so that the screen shows when the sheet has taken effect.
TEST_F(TitleBarTest, NoStyleOfThePageHidesOrCoversTheBandOrItsCloseButton) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard("<div>page</div>"));
  constexpr std::string_view FAKE_BAR =
      "content:'';position:fixed;top:0;left:0;right:0;height:48px;z-index:2147483647;"
      "background:#FF0000";
  struct Case {
    const char* name;
    std::string sheet;
  };
  const std::vector<Case> cases = {
      {"HostHidden", "kestol-titlebar{display:none!important}"},
      {"HostUnstyled",
       "kestol-titlebar{all:unset!important;position:static!important;"
       "visibility:hidden!important;opacity:0!important}"},
      {"HostMovedOut",
       "kestol-titlebar{transform:translateY(-100px)!important;top:-90px!important}"},
      {"CoveredByAPseudoElementOfTheBody", fmt::format("body::after{{{}}}", FAKE_BAR)},
      {"CoveredByAPseudoElementOfTheHost", fmt::format("kestol-titlebar::after{{{}}}", FAKE_BAR)},
      {"BodyFaded", "body{opacity:0!important}"},
      {"BodyClipped", "body{clip-path:inset(100%)!important}"},
  };
  std::string all;
  const int middle = window->geometry().width / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    all += c.sheet;
    run(dashboard(), fmt::format(R"(
      const sheet = document.getElementById('hostile') || document.head.appendChild(
          Object.assign(document.createElement('style'), {{id: 'hostile'}}));
      sheet.textContent = {} + 'html{{background:#00FF00!important}}';)",
                                 nlohmann::json(c.sheet).dump()));
    ASSERT_TRUE(shows_colour({middle, 300}, "#00FF00"));
    EXPECT_TRUE(shows_colour({middle, 16}, BAND));
    run(dashboard(), "document.getElementById('hostile').remove();");
    ASSERT_TRUE(shows_colour({middle, 300}, PAPER));
  }

  // Under all of them at once, the close button still closes the window.
  run(dashboard(), fmt::format("document.head.appendChild(document.createElement('style'))"
                               ".textContent = {} + 'html{{background:#00FF00!important}}';",
                               nlohmann::json(all).dump()));
  ASSERT_TRUE(shows_colour({middle, 300}, "#00FF00"));
  const Rect area = window->geometry();
  click({area.x + area.width - 23, area.y + 16});
  EXPECT_EQ(program->wait_exit(), 0);
}

}  // namespace
}  // namespace kestol::e2e
