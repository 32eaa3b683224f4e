// The page area's keys in the real window: reload, zoom in steps within bounds and remembered
// between runs (a broken zoom file changes nothing), with the drawn title bar working at the
// zoom the page is shown at; find in the page with its bar below the page area.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "desktop.h"

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;

std::string zoom_record(std::string_view level) {
  return fmt::format("DEBUG kestol_page: zoom: {}", level);
}

class PageKeysTest : public DesktopTest {
 protected:
  // The page's zoom as the page sees it: the window's CSS width against its width on the screen.
  double page_zoom() {
    const double inner = run(dashboard(), "return innerWidth;").get<double>();
    return window->geometry().width / inner;
  }
  bool zoom_is(double expected) {
    return eventually([&] { return std::abs(page_zoom() - expected) < 0.02; }, 5s);
  }
  // Presses `keys` and waits for the zoom to be set to `level`.
  bool zooms_to(std::string_view keys, std::string_view level) {
    const int before = program->count(zoom_record(level));
    key(keys);
    return program->wait_for_line(zoom_record(level), before + 1);
  }
  fs::path zoom_file() {
    return fs::path(*folders.environment().at("XDG_CONFIG_HOME")) / "com.kestol.desktop" /
           ".page-zoom";
  }
};

TEST_F(PageKeysTest, ZoomStepsStayInBoundsAndAreRemembered) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  window->activate();
  EXPECT_TRUE(zoom_is(1.0));

  EXPECT_TRUE(zooms_to("ctrl+plus", "1.1"));
  EXPECT_TRUE(zooms_to("ctrl+plus", "1.25"));
  EXPECT_TRUE(zoom_is(1.25));
  for (int i = 0; i < 6; ++i) key("ctrl+minus");
  EXPECT_TRUE(zooms_to("ctrl+minus", "0.5"));  // held at the smallest level
  EXPECT_TRUE(zooms_to("ctrl+minus", "0.5"));
  EXPECT_TRUE(zoom_is(0.5));
  EXPECT_TRUE(zooms_to("ctrl+0", "1"));
  EXPECT_TRUE(zoom_is(1.0));

  // Ctrl with the wheel, then F5 reloads the page at that zoom.
  const int wheeled = program->count(zoom_record("1.1"));
  run_command({"xdotool", "mousemove", std::to_string(window->geometry().x + 400),
               std::to_string(window->geometry().y + 400), "keydown", "ctrl", "click", "4", "keyup",
               "ctrl"});
  EXPECT_TRUE(program->wait_for_line(zoom_record("1.1"), wheeled + 1));
  mark_document(dashboard());
  const int loads = program->count(page_finished(dashboard()));
  key("F5");
  EXPECT_TRUE(wait_loaded(dashboard(), loads + 1));
  EXPECT_FALSE(stays(dashboard()));  // a new document
  EXPECT_TRUE(zoom_is(1.1));

  // The drawn close button still closes the window at this zoom; the next run starts there.
  const auto centre =
      run(dashboard(), fmt::format("const r = {}.getBoundingClientRect();"
                                   "return [r.left + r.width / 2, r.top + r.height / 2];",
                                   band_part(".close")));
  const Rect area = window->geometry();
  const double zoom = page_zoom();
  click(
      {area.x + int(centre[0].get<double>() * zoom), area.y + int(centre[1].get<double>() * zoom)});
  EXPECT_EQ(program->wait_exit(10s), 0);
  program.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_loaded(dashboard()));
  EXPECT_TRUE(zoom_is(1.1));
}

// Three matches, the last one further down than the window reaches.
constexpr std::string_view FIND_PAGE =
    "<p id='first' style='font-size:30px'>a needle here</p>"
    "<p id='second' style='font-size:30px'>another Needle there</p>"
    "<p id='third' style='font-size:30px;margin-top:1500px'>the last needle</p>";

std::string find_record(std::string_view text) {
  return fmt::format("DEBUG kestol_page: find: {}", text);
}

TEST_F(PageKeysTest, FindBarFindsWithKeysAndLeavesTheTitleBarWhole) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(FIND_PAGE));
  window->activate();
  mark_document(dashboard());
  const double height = run(dashboard(), "return innerHeight;").get<double>();
  auto selected = [&] {
    return run(dashboard(),
               "const s = getSelection();"
               "return s.anchorNode ? s.anchorNode.parentElement.id + ':' + String(s) : '';");
  };

  key("ctrl+f");
  run_command({"xdotool", "type", "--delay", "60", "needle"});
  ASSERT_TRUE(program->wait_for_line(find_record("needle: 3개 찾았다")));
  EXPECT_TRUE(eventually([&] { return selected() == "first:needle"; })) << selected();

  // The bar lies below the page area: the page is shorter by the bar, the drawn title bar still
  // starts at the window's top edge and its buttons stay where they were.
  EXPECT_TRUE(eventually([&] { return run(dashboard(), "return innerHeight;") < height; }));
  EXPECT_EQ(run(dashboard(), fmt::format("return {}.getBoundingClientRect().top;", BAND_HOST)), 0);
  EXPECT_TRUE(shows_colour({window->geometry().width / 2, 8}, BAND));
  keep_screenshot("find-bar");

  key("Return");
  EXPECT_TRUE(eventually([&] { return selected() == "second:Needle"; })) << selected();
  key("Return");
  EXPECT_TRUE(eventually([&] { return selected() == "third:needle"; })) << selected();
  EXPECT_TRUE(eventually([&] { return run(dashboard(), "return scrollY;") > 0; }));
  key("shift+Return");
  EXPECT_TRUE(eventually([&] { return selected() == "second:Needle"; })) << selected();

  // A text the page does not hold.
  run_command({"xdotool", "type", "--delay", "60", "zz"});
  EXPECT_TRUE(program->wait_for_line(find_record("needlezz: 찾는 내용이 없다")));

  // Escape closes the bar and gives the page its height back; the page was never reloaded.
  key("Escape");
  EXPECT_TRUE(program->wait_for_line(find_record("closed")));
  EXPECT_TRUE(eventually([&] { return run(dashboard(), "return innerHeight;") == height; }));
  EXPECT_TRUE(stays(dashboard()));
}

TEST_F(PageKeysTest, ABrokenZoomFileChangesNothing) {
  fs::create_directories(zoom_file().parent_path());
  std::ofstream(zoom_file()) << "{\"not\": \"a zoom\"}";
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  EXPECT_TRUE(zoom_is(1.0));
  window->activate();
  EXPECT_TRUE(zooms_to("ctrl+plus", "1.1"));
  EXPECT_TRUE(zoom_is(1.1));
}

}  // namespace
}  // namespace kestol::e2e
