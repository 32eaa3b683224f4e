// The window comes back where the user left it: each start is a fresh program on the same
// per-user folders, and the window manager is asked to move, resize, maximise, minimise, make
// full screen and close the window, as a user or a desktop's task bar would.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop.h"
#include "window_state/state_file.h"

// Last: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;
using window_state::PlacementRecord;
using window_state::PlacementTable;

// Where the window opens on a first run: centred on the screen at its default size.
constexpr Rect FIRST_RUN{(SCREEN.width - 1280) / 2, (SCREEN.height - 820) / 2, 1280, 820};

// A request to the window manager about `window`, as pagers and task bars send it.
void ask_window_manager(const XWindow& window, const char* type, std::vector<long> data) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window.id());
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(display);
}

long atom(const char* name) {
  Display* display = XOpenDisplay(nullptr);
  long value = display ? long(XInternAtom(display, name, False)) : 0;
  if (display) XCloseDisplay(display);
  return value;
}

constexpr long REMOVE = 0, ADD = 1, FROM_USER = 2;

class WindowStateTest : public DesktopTest {
 protected:
  fs::path file() const {
    return fs::path(*folders.environment().at("XDG_CONFIG_HOME")) / "com.kestol.desktop" /
           ".window-state.json";
  }
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_file(std::string_view text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  PlacementTable table() const {
    auto read = window_state::read_table(file_text());
    EXPECT_TRUE(read) << read.error() << "\n" << file_text();
    return read.value_or(PlacementTable{});
  }

  void start_program() { ASSERT_NO_FATAL_FAILURE(start(KESTOL_PROGRAM)); }

  ::testing::AssertionResult shows_at(const Rect& expected) {
    if (window->wait_geometry([&](const Rect& now) { return now == expected; }))
      return ::testing::AssertionSuccess();
    Rect now = window->geometry();
    return ::testing::AssertionFailure()
           << "the window is at " << now.x << "," << now.y << " " << now.width << "x" << now.height
           << ", not at " << expected.x << "," << expected.y << " " << expected.width << "x"
           << expected.height;
  }

  void set_state(long action, const char* first, const char* second = nullptr) {
    ask_window_manager(*window, "_NET_WM_STATE",
                       {action, atom(first), second ? atom(second) : 0, FROM_USER});
  }
  void maximize(bool on) {
    set_state(on ? ADD : REMOVE, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    EXPECT_TRUE(eventually([&] { return window->maximized() == on; }));
  }
  void fullscreen(bool on) {
    set_state(on ? ADD : REMOVE, "_NET_WM_STATE_FULLSCREEN");
    EXPECT_TRUE(eventually([&] { return window->has_state("_NET_WM_STATE_FULLSCREEN") == on; }));
  }
  void move_and_resize(const Rect& to) {
    run_command(
        {"xdotool", "windowmove", window->id(), std::to_string(to.x), std::to_string(to.y)});
    window->resize(to.width, to.height);
    EXPECT_TRUE(shows_at(to));
  }
  // Closes the window the way the window manager's close does, and waits for the program's end.
  void close_and_wait() {
    ask_window_manager(*window, "_NET_CLOSE_WINDOW", {CurrentTime, FROM_USER});
    EXPECT_EQ(program->wait_exit(), 0);
  }
};

// One user's runs, one after another: every start shows the window as the run before left it.
TEST_F(WindowStateTest, EachStartShowsTheWindowAsTheLastRunLeftIt) {
  // First run: centred at the default size; the file then holds exactly the one window.
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(shows_at(FIRST_RUN));
  close_and_wait();
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 820,\n"
            "    \"x\": 320,\n"
            "    \"y\": 130,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");

  // Moved and resized.
  const Rect normal{150, 90, 1100, 760};
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(shows_at(FIRST_RUN));
  move_and_resize(normal);
  close_and_wait();

  // Maximised.
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(shows_at(normal));
  maximize(true);
  EXPECT_TRUE(shows_at(SCREEN));
  close_and_wait();
  EXPECT_TRUE(table().at("main").maximized);

  // Back maximised; leaving that returns to the normal place. Then full screen.
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(eventually([&] { return window->maximized(); }));
  EXPECT_TRUE(shows_at(SCREEN));
  maximize(false);
  EXPECT_TRUE(shows_at(normal));
  fullscreen(true);
  EXPECT_TRUE(shows_at(SCREEN));
  close_and_wait();
  EXPECT_TRUE(table().at("main").fullscreen);
  EXPECT_FALSE(table().at("main").maximized);

  // Back in full screen; leaving it returns to the normal place. Then minimised.
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(eventually([&] { return window->has_state("_NET_WM_STATE_FULLSCREEN"); }));
  EXPECT_TRUE(shows_at(SCREEN));
  fullscreen(false);
  EXPECT_TRUE(shows_at(normal));
  run_command({"xdotool", "windowminimize", window->id()});
  EXPECT_TRUE(eventually([&] { return window->has_state("_NET_WM_STATE_HIDDEN"); }));
  close_and_wait();
  const PlacementRecord left = table().at("main");
  EXPECT_EQ(left, (PlacementRecord{1100, 760, 150, 90, left.prev_x, left.prev_y, false, true, true,
                                   false}));

  // Minimised last time, the window opens where it was before; killed, the program leaves the
  // file as it was.
  const std::string before = file_text();
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(shows_at(normal));
  EXPECT_FALSE(window->has_state("_NET_WM_STATE_HIDDEN"));
  move_and_resize({300, 200, 1000, 700});
  kill(program->pid(), SIGKILL);
  EXPECT_EQ(program->wait_exit(), 128 + SIGKILL);
  EXPECT_EQ(file_text(), before);
}

// Records whose place is on no monitor any more, or only partly on one.
TEST_F(WindowStateTest, APlaceOffTheScreenIsNotRestoredButOneCornerOnItIs) {
  // Maximised on a monitor that is gone: maximised again; left, centred at its size.
  write_file(R"({"main": {"width": 1000, "height": 760, "x": 4000, "y": 0, "prev_x": 4000,
    "prev_y": 100, "maximized": true, "visible": true, "decorated": true, "fullscreen": false}})");
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(eventually([&] { return window->maximized(); }));
  maximize(false);
  EXPECT_TRUE(shows_at({(SCREEN.width - 1000) / 2, (SCREEN.height - 760) / 2, 1000, 760}));
  close_and_wait();

  // Only its top left corner on the screen.
  write_file(R"({"main": {"width": 1000, "height": 760, "x": 1500, "y": 700, "prev_x": 0,
    "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(shows_at({1500, 700, 1000, 760}));
  close_and_wait();
}

// A file that breaks the rules is not used: the run is a first run and the file is written anew.
// Records of other windows survive; keys the record does not have are dropped.
TEST_F(WindowStateTest, AnInvalidFileMakesAFirstRunAndOtherWindowsRecordsSurvive) {
  const std::string record =
      R"("width": 1000, "height": 760, "x": 100, "y": 80, "prev_x": 0, "prev_y": 0,)"
      R"( "maximized": false, "visible": true, "decorated": true)";
  const std::vector<std::pair<std::string_view, std::string>> invalid = {
      {"no fullscreen", "{\"main\": {" + record + "}}"},
      {"a value of the wrong type", "{\"main\": {" + record + ", \"fullscreen\": 0}}"},
      {"a key twice", "{\"main\": {" + record + ", \"fullscreen\": false, \"x\": 100}}"},
      {"text after the object", "{\"main\": {" + record + ", \"fullscreen\": false}} {}"},
  };
  for (const auto& [name, text] : invalid) {
    SCOPED_TRACE(name);
    write_file(text);
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(shows_at(FIRST_RUN));
    close_and_wait();
    EXPECT_EQ(table(),
              (PlacementTable{{"main", {1280, 820, 320, 130, 0, 0, false, true, true, false}}}));
  }

  const std::string other =
      "  \"other\": {\n"
      "    \"width\": 640,\n"
      "    \"height\": 480,\n"
      "    \"x\": -5,\n"
      "    \"y\": 7,\n"
      "    \"prev_x\": 1,\n"
      "    \"prev_y\": 2,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": false,\n"
      "    \"decorated\": false,\n"
      "    \"fullscreen\": true\n"
      "  }";
  write_file("{\"main\": {" + record +
             R"(, "fullscreen": false, "note": {"left": [1, 2]}, "zoom": 1.5},)" + other + "}");
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(shows_at({100, 80, 1000, 760}));
  close_and_wait();
  const std::string written = file_text();
  EXPECT_NE(written.find(other), std::string::npos) << written;
  EXPECT_EQ(written.find("note"), std::string::npos) << written;
  EXPECT_EQ(written.find("zoom"), std::string::npos) << written;
  EXPECT_EQ(table().at("main"),
            (PlacementRecord{1000, 760, 100, 80, 0, 0, false, true, true, false}));
}

}  // namespace
}  // namespace kestol::e2e
