// The program as the Debian package installs it, unpacked into a temporary root
// (KESTOL_INSTALLED_ROOT): started through its desktop entry's Exec line, it shows the app page
// with the drawn title bar in a window of the entry's X class, and a second launch through the
// same line hands over to it and ends with status 0. It shows the same with the engine's DMA-BUF
// renderer turned off, and under GDK_SCALE=2 its window is the same layout at twice the pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* DESKTOP_ENTRY = "usr/share/applications/com.kestol.desktop.desktop";
// The drawn title bar's band and the page below it, as the app page shows them.
constexpr std::string_view BAND = "#F3F0E9";
constexpr std::string_view PAPER = "#FAF8F3";
constexpr int BAND_HEIGHT = 32;
// The window's logical size and minimum size, as the program asks for them.
constexpr int WIDTH = 1280, HEIGHT = 820, MIN_WIDTH = 900, MIN_HEIGHT = 700;

fs::path installed_root() {
  const char* root = std::getenv("KESTOL_INSTALLED_ROOT");
  return root ? fs::path(root) : fs::path();
}

// The keys of the desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry() {
  std::map<std::string, std::string> keys;
  std::ifstream file(installed_root() / DESKTOP_ENTRY);
  bool in_group = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with('[')) in_group = line == "[Desktop Entry]";
    auto equals = line.find('=');
    if (in_group && equals != std::string::npos)
      keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

class InstalledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(installed_root().empty()) << "KESTOL_INSTALLED_ROOT names no unpacked package";
    entry_ = desktop_entry();
    ASSERT_TRUE(entry_.contains("Exec")) << "no Exec line in " << DESKTOP_ENTRY;
  }

  // The command of the desktop entry's Exec line, found on a PATH that starts with the unpacked
  // root's bin folder, as a desktop would start it (env execs it, so the process id is the
  // program's). The line has no field codes: the program takes no files or addresses.
  std::unique_ptr<Program> launch(const UserFolders& folders, Environment changes = {}) {
    std::vector<std::string> command = {
        "env", "PATH=" + (installed_root() / "usr/bin").string() + ":/usr/bin:/bin"};
    std::istringstream words(entry_["Exec"]);
    for (std::string word; words >> word;) command.push_back(word);
    Environment environment = folders.environment();
    for (auto& [name, value] : changes) environment[name] = value;
    return std::make_unique<Program>(command, environment);
  }

  // Waits until the window shows the app page with the drawn title bar over it and the page's
  // no-connection screen (the release build's web origin is out of reach here) has come out, and
  // answers the window as it then shows.
  static std::optional<Screenshot> app_page(const XWindow& window, int scale) {
    std::optional<Screenshot> last, settled;
    eventually(
        [&] {
          Screenshot shot = Screenshot::of(window.geometry());
          if (shot.width() < 400 * scale || shot.height() < 200 * scale) return false;
          bool drawn = near(shot.at(300 * scale, 10 * scale), rgb(BAND)) &&
                       near(shot.at(300 * scale, (BAND_HEIGHT + 20) * scale), rgb(PAPER));
          bool content = false;
          for (int y = (BAND_HEIGHT + 20) * scale; y < shot.height() - 40 * scale && !content; ++y)
            content = !near(shot.at(shot.width() / 2, y), rgb(PAPER), 12);
          if (!drawn || !content) return false;
          // Two looks alike in a row: the screen has come out in full.
          bool alike = last && last->width() == shot.width() && last->height() == shot.height();
          for (int y = 0; alike && y < shot.height(); y += 4)
            for (int x = 0; alike && x < shot.width(); x += 4)
              alike = last->at(x, y) == shot.at(x, y);
          last = shot;
          if (alike) settled = std::move(shot);
          return alike;
        },
        60s);
    return settled;
  }

  // Closes the window with the drawn title bar's close button, as a user would.
  static void close(const XWindow& window, int scale) {
    Rect area = window.geometry();
    click({area.x + area.width - 23 * scale, area.y + 16 * scale});
  }

  std::map<std::string, std::string> entry_;
};

TEST_F(InstalledTest, StartsFromTheDesktopEntryAndALaterLaunchHandsOver) {
  UserFolders folders;
  auto first = launch(folders);
  auto window = XWindow::of_process(first->pid());
  ASSERT_TRUE(window) << "the installed program showed no window";
  EXPECT_TRUE(app_page(*window, 1)) << "no app page with its title bar";

  // The taskbar groups the window under the entry by its X class.
  const std::string wm_class = entry_["StartupWMClass"];
  EXPECT_FALSE(wm_class.empty());
  EXPECT_EQ(window->property("WM_CLASS"),
            "WM_CLASS(STRING) = \"" + wm_class + "\", \"" + wm_class + "\"\n");

  auto second = launch(folders);
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_TRUE(window->exists());
  EXPECT_FALSE(first->wait_exit(0ms)) << "the first copy ended with the hand-off";

  close(*window, 1);
  EXPECT_EQ(first->wait_exit(30s), 0);
}

// The override for machines where the engine's DMA-BUF renderer fails: the engine draws without
// it, and the program shows its app page as always.
TEST_F(InstalledTest, WithTheDmaBufRendererTurnedOffTheAppPageShows) {
  UserFolders folders;
  auto program = launch(folders, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  auto window = XWindow::of_process(program->pid());
  ASSERT_TRUE(window) << "the installed program showed no window";
  EXPECT_TRUE(app_page(*window, 1)) << "no app page with its title bar";
  close(*window, 1);
  EXPECT_EQ(program->wait_exit(30s), 0);
}

// What the window looks like under GDK_SCALE, with its geometry and its minimum size as the X
// server has them.
struct Shown {
  Rect area;
  std::string hints;
  Screenshot shot;
};

TEST_F(InstalledTest, AtTwiceTheScaleTheWindowIsTheSameLayoutAtTwiceThePixels) {
  auto show = [&](int scale) -> std::optional<Shown> {
    UserFolders folders;
    auto program = launch(folders, {{"GDK_SCALE", std::to_string(scale)}});
    auto window = XWindow::of_process(program->pid());
    EXPECT_TRUE(window) << "no window at scale " << scale;
    if (!window) return std::nullopt;
    auto shot = app_page(*window, scale);
    EXPECT_TRUE(shot) << "no app page with its title bar at scale " << scale;
    if (!shot) return std::nullopt;
    Shown shown{window->geometry(), window->property("WM_NORMAL_HINTS"), std::move(*shot)};
    close(*window, scale);
    EXPECT_EQ(program->wait_exit(30s), 0) << "at scale " << scale;
    return shown;
  };
  auto single = show(1);
  auto twice = show(2);
  ASSERT_TRUE(single && twice);

  EXPECT_EQ(single->area.width, WIDTH);
  EXPECT_EQ(single->area.height, HEIGHT);
  EXPECT_EQ(twice->area.width, 2 * WIDTH);
  EXPECT_EQ(twice->area.height, 2 * HEIGHT);
  auto minimum = [](int width, int height) {
    return "program specified minimum size: " + std::to_string(width) + " by " +
           std::to_string(height);
  };
  EXPECT_NE(single->hints.find(minimum(MIN_WIDTH, MIN_HEIGHT)), std::string::npos) << single->hints;
  EXPECT_NE(twice->hints.find(minimum(2 * MIN_WIDTH, 2 * MIN_HEIGHT)), std::string::npos)
      << twice->hints;

  // Every 8th pixel of the 1× window against the pixel at twice its position at 2×. Text and
  // the edges of shapes are drawn afresh at each scale and may differ where they are
  // anti-aliased; the layout (the band, the page, the controls and their places) must not.
  int points = 0, same = 0;
  for (int y = 0; y < single->shot.height(); y += 8) {
    for (int x = 0; x < single->shot.width(); x += 8) {
      ++points;
      if (near(single->shot.at(x, y), twice->shot.at(2 * x, 2 * y), 24)) ++same;
    }
  }
  EXPECT_GE(same * 100, points * 98) << same << " of " << points << " points alike";
  // The band is twice as high: its lower edge at 2× lies where the 1× page begins.
  EXPECT_TRUE(near(twice->shot.at(600, 2 * BAND_HEIGHT - 4), rgb(BAND)));
  EXPECT_TRUE(near(twice->shot.at(600, 2 * BAND_HEIGHT + 40), rgb(PAPER)));
}

}  // namespace
}  // namespace kestol::e2e
