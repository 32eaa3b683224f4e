// The main window as the window manager and the screen see it.
#include "desktop.h"

namespace kestol::e2e {
namespace {

class WindowTest : public DesktopTest {};

TEST_F(WindowTest, OpensCentredWithoutTitleBarKeepsItsMinimumAndResizesFromItsBorder) {
  // The page paints no background of its own, so the page area shows the window's colour.
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const Rect opened = window->geometry();
  EXPECT_EQ(opened, (Rect{(SCREEN.width - 1280) / 2, (SCREEN.height - 820) / 2, 1280, 820}));

  // No system title bar and no frame: the window manager draws nothing around the window.
  EXPECT_NE(window->property("_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos)
      << window->property("_NET_FRAME_EXTENTS");
  EXPECT_NE(window->property("_MOTIF_WM_HINTS").find("= 0x2, 0x0,"), std::string::npos)
      << window->property("_MOTIF_WM_HINTS");
  EXPECT_NE(window->property("WM_NORMAL_HINTS").find("minimum size: 900 by 700"),
            std::string::npos);

  // Once the page has painted its band, everything else of the page area is the window colour.
  EXPECT_TRUE(shows_colour({640, 10}, BAND));
  Screenshot shot = Screenshot::of(opened);
  ASSERT_EQ(shot.width(), opened.width);
  for (Point at : {Point{640, 410}, Point{2, 60}, Point{1277, 817}})
    EXPECT_TRUE(near(shot.at(at.x, at.y), rgb(PAPER))) << hex(shot.at(at.x, at.y));

  window->resize(500, 400);
  EXPECT_TRUE(window->wait_geometry([](const Rect& now) {
    return now.width == 900 && now.height == 700;
  })) << "the window became "
      << window->geometry().width << "x" << window->geometry().height;

  // The bottom right corner of the page area is the window's border grip.
  const Rect small = window->geometry();
  const Point corner{small.x + small.width - 2, small.y + small.height - 2};
  EXPECT_TRUE(drag(corner, {corner.x + 120, corner.y + 90}, [&] {
    Rect now = window->geometry();
    return now.width == small.width + 120 && now.height == small.height + 90;
  }));
  const Rect grown = window->geometry();
  EXPECT_EQ(grown.x, small.x);
  EXPECT_EQ(grown.y, small.y);
  // Dragged inwards, the border stops at the minimum.
  const Point edge{grown.x + grown.width - 2, grown.y + grown.height / 2};
  EXPECT_TRUE(drag(edge, {edge.x - 400, edge.y}, [&] { return window->geometry().width == 900; }));
  EXPECT_EQ(window->geometry().height, grown.height);
}

}  // namespace
}  // namespace kestol::e2e
