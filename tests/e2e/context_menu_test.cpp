// The page area's context menu and the middle click in the real window: the menu keeps only what
// edits and copies, shows nothing on the drawn title bar or plain text, and a middle click on a
// link goes where a new-window request goes (the default browser). The menus on text, a link, a
// field and the title bar are kept as screenshots.
#include <fmt/format.h>

#include "desktop.h"

namespace kestol::e2e {
namespace {

std::string menu_record(std::string_view kept) {
  return fmt::format("DEBUG kestol_page: context menu: {}", kept);
}

void press(Point at, int button) {
  run_command({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click",
               std::to_string(button)});
}

class ContextMenuTest : public DesktopTest {
 protected:
  // Opens the menu at `element` of the dashboard and answers the record of what it kept. With a
  // `shot` name, the window with its menu (or without one) is kept as a screenshot.
  std::string menu_at(std::string_view element, std::string_view shot = {}) {
    const auto before = program->lines().size();
    const Point at = centre_of(dashboard(), element);
    const Point inside_menu{at.x + 30, at.y + 12};
    const Rgb unopened = Screenshot::of({inside_menu.x, inside_menu.y, 1, 1}).at(0, 0);
    press(at, 3);
    std::string kept;
    eventually([&] {
      const auto lines = program->lines();
      for (auto i = before; i < lines.size(); ++i)
        if (lines[i].starts_with(menu_record(""))) kept = lines[i].substr(menu_record("").size());
      return !kept.empty();
    });
    if (!shot.empty()) {
      // A menu is drawn a moment after it is built.
      if (kept != "none")
        eventually(
            [&] {
              return Screenshot::of({inside_menu.x, inside_menu.y, 1, 1}).at(0, 0) != unopened;
            },
            5s);
      keep_screenshot(shot);
    }
    key("Escape");
    return kept;
  }
};

constexpr std::string_view PAGE =
    "<p><span id='text' style='font-size:40px'>plain words</span></p>"
    "<p><a id='link' style='font-size:40px' href='/dashboard/next'>next</a></p>"
    "<p><input id='field' value='typed' style='font-size:40px'></p>";

TEST_F(ContextMenuTest, OffersOnlyWhatEditsAndCopies) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(PAGE));
  mark_document(dashboard());

  // Back, Forward, Stop, Reload are gone: no menu at all.
  EXPECT_EQ(menu_at("document.getElementById('text')", "text"), "none");
  EXPECT_EQ(menu_at(band_part(".bar"), "title-bar"), "none");
  // Only the link's address to copy: no opening, no new window, no download.
  EXPECT_EQ(menu_at("document.getElementById('link')", "link"), "copy link address");
  const std::string field = menu_at("document.getElementById('field')", "field");
  EXPECT_NE(field.find("paste"), std::string::npos) << field;
  EXPECT_NE(field.find("select all"), std::string::npos) << field;
  for (std::string_view item : {"other", "separator"})
    EXPECT_EQ(field.find(item), std::string::npos) << field;

  // Text the user selected with a double click: copy.
  click(centre_of(dashboard(), "document.getElementById('text')"), 2);
  ASSERT_TRUE(eventually([&] { return run(dashboard(), "return String(getSelection());") != ""; }));
  const std::string selected = menu_at("document.getElementById('text')", "selected-text");
  EXPECT_NE(selected.find("copy"), std::string::npos) << selected;
  EXPECT_TRUE(stays(dashboard()));
  EXPECT_TRUE(folders.opened().empty());
}

TEST_F(ContextMenuTest, AMiddleClickOnALinkGoesToTheDefaultBrowser) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(PAGE));
  mark_document(dashboard());
  press(centre_of(dashboard(), "document.getElementById('link')"), 2);
  EXPECT_TRUE(folders.wait_opened(web_origin() + "/dashboard/next"));
  EXPECT_TRUE(stays(dashboard()));
}

}  // namespace
}  // namespace kestol::e2e
