// One running copy: a later launch hands over to the running program and ends. The program as
// built by default, on a display of its own, with a rendezvous of its own (UserFolders).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "harness.h"
#include "single_instance/rendezvous.h"

namespace kestol::e2e {
namespace {

constexpr std::string_view IDENTIFIER = "com.kestol.desktop";

std::string active_window() {
  std::string id = run_command({"xdotool", "getactivewindow"}).text;
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// Every mapped top-level window of the program, whichever copy made it.
int program_windows() {
  std::istringstream ids(
      run_command({"xdotool", "search", "--onlyvisible", "--classname", std::string(IDENTIFIER)})
          .text);
  int count = 0;
  for (std::string id; ids >> id;) ++count;
  return count;
}

bool has_startup_record(Program& program) {
  return std::ranges::any_of(program.lines(), [](const std::string& line) {
    return line.starts_with("INFO kestol_desktop_lib: 웹 출처: ");
  });
}

// The running copy recorded the later copy's working folder (this one) and `command`, when the
// program writes its records where a test can read them.
void expect_handed_over(Program& first, const std::vector<std::string>& command) {
  if (!KESTOL_PROGRAM_LOGS_ON_STDERR) return;
  const std::string handed = fmt::format(
      "DEBUG kestol_single_instance: single_instance received a hand-off: working folder {:?}, "
      "arguments {}",
      std::filesystem::current_path().string(), command);
  EXPECT_TRUE(first.wait_for_line(handed, 1, 5s)) << "expected " << handed;
}

TEST(SingleInstanceTest, ALaterLaunchBringsTheMinimisedWindowForwardAndEnds) {
  UserFolders folders;
  Program first({KESTOL_PROGRAM}, folders.environment());
  auto window = XWindow::of_process(first.pid());
  ASSERT_TRUE(window) << "the program shows no window";

  // Another window takes the focus while the program's is minimised.
  Program other({"xmessage", "-title", "kestol-e2e-other", "another window"}, {});
  auto other_window = XWindow::named("kestol-e2e-other");
  ASSERT_TRUE(other_window);
  // The window manager takes a request to minimise only once it manages the window, which it
  // says by listing the actions it allows.
  ASSERT_TRUE(eventually([&] {
    return window->property("_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_MINIMIZE") !=
           std::string::npos;
  }));
  run_command({"xdotool", "windowminimize", "--sync", window->id()});
  ASSERT_TRUE(eventually([&] { return window->has_state("_NET_WM_STATE_HIDDEN"); }));
  other_window->activate();
  ASSERT_TRUE(eventually([&] { return active_window() == other_window->id(); }));

  const std::vector<std::string> command = {KESTOL_PROGRAM, "--with spaces", "내 기록", ""};
  Program later(command, folders.environment());
  EXPECT_EQ(later.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return !window->has_state("_NET_WM_STATE_HIDDEN"); }));
  EXPECT_TRUE(eventually([&] { return active_window() == window->id(); }))
      << "active: " << active_window() << ", the program's: " << window->id();
  EXPECT_EQ(program_windows(), 1);
  EXPECT_FALSE(has_startup_record(later)) << "the later copy went on to set up";

  expect_handed_over(first, command);
}

// The startup notices on the display (messages to the root window of types
// _NET_STARTUP_INFO_BEGIN and _NET_STARTUP_INFO, 20 bytes each, up to a NUL), as a desktop's
// launcher and panel see them, and the server's time.
class StartupNotices {
 public:
  StartupNotices() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    begin_ = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    more_ = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    XSelectInput(display_, root_, PropertyChangeMask);
    XSync(display_, False);
  }
  ~StartupNotices() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // The server's time now: that of a change to a property of the root window.
  Time server_time() {
    Atom mark = XInternAtom(display_, "KESTOL_E2E_TIME", False);
    XChangeProperty(display_, root_, mark, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XFlush(display_);
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      take(event);
      if (event.type == PropertyNotify && event.xproperty.atom == mark) return event.xproperty.time;
    }
  }

  // Waits until a whole notice equal to one of `notices` has arrived.
  bool wait_for(const std::vector<std::string>& wanted, Milliseconds timeout = 20s) {
    return eventually(
        [&] {
          while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            take(event);
          }
          return std::ranges::find_first_of(notices_, wanted) != notices_.end();
        },
        timeout);
  }

 private:
  void take(const XEvent& event) {
    if (event.type != ClientMessage || event.xclient.format != 8) return;
    const Atom type = event.xclient.message_type;
    if (type != begin_ && type != more_) return;
    std::string& partial = partial_[event.xclient.window];
    if (type == begin_) partial.clear();
    for (int i = 0; i < 20; ++i) {
      char byte = event.xclient.data.b[i];
      if (byte == '\0') {
        notices_.push_back(std::exchange(partial, {}));
        return;
      }
      partial += byte;
    }
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom begin_ = 0, more_ = 0;
  std::map<Window, std::string> partial_;
  std::vector<std::string> notices_;
};

// A launch from the desktop carries the launcher's startup id: the running copy takes it over the
// hand-off, ends that launch's startup notice and brings its window forward for it.
TEST(SingleInstanceTest, ALaterLaunchsStartupIdEndsItsNoticeInTheRunningCopy) {
  StartupNotices notices;
  ASSERT_TRUE(notices.open());
  UserFolders folders;
  Program first({KESTOL_PROGRAM}, folders.environment());
  auto window = XWindow::of_process(first.pid());
  ASSERT_TRUE(window) << "the program shows no window";
  Program other({"xmessage", "-title", "kestol-e2e-other", "another window"}, {});
  auto other_window = XWindow::named("kestol-e2e-other");
  ASSERT_TRUE(other_window);
  other_window->activate();
  ASSERT_TRUE(eventually([&] { return active_window() == other_window->id(); }));

  // As a launcher makes it: unique, with the time of the user's request at the end.
  const std::string id =
      fmt::format("kestol-e2e-{}-host-kestol-0_TIME{}", ::getpid(), notices.server_time());
  Environment launched = folders.environment();
  launched["DESKTOP_STARTUP_ID"] = id;
  Program later({KESTOL_PROGRAM}, launched);
  EXPECT_EQ(later.wait_exit(), 0);
  // A value may be written in quotes or without.
  EXPECT_TRUE(
      notices.wait_for({fmt::format("remove: ID={}", id), fmt::format("remove: ID=\"{}\"", id)}))
      << "the launch's startup notice was not ended";
  EXPECT_TRUE(eventually([&] { return active_window() == window->id(); }))
      << "active: " << active_window() << ", the program's: " << window->id();
  EXPECT_EQ(program_windows(), 1);
}

// Later copies started together are served together: each one's hand-off still reaches the
// running copy, and each ends with status 0.
TEST(SingleInstanceTest, LaterCopiesStartedTogetherEachHandOverAndEnd) {
  UserFolders folders;
  Program first({KESTOL_PROGRAM}, folders.environment());
  ASSERT_TRUE(XWindow::of_process(first.pid())) << "the program shows no window";

  std::vector<std::vector<std::string>> commands;
  std::vector<std::unique_ptr<Program>> later;
  for (int i = 0; i < 8; ++i) {
    commands.push_back({KESTOL_PROGRAM, fmt::format("copy {}", i)});
    later.push_back(std::make_unique<Program>(commands.back(), folders.environment()));
  }
  for (auto& copy : later) EXPECT_EQ(copy->wait_exit(), 0);
  EXPECT_EQ(program_windows(), 1);
  for (const auto& command : commands) expect_handed_over(first, command);
}

// A later copy stops before it opens the display: started without one, it still hands over.
TEST(SingleInstanceTest, ALaterCopyHandsOverBeforeItOpensTheDisplay) {
  UserFolders folders;
  Program first({KESTOL_PROGRAM}, folders.environment());
  ASSERT_TRUE(XWindow::of_process(first.pid())) << "the program shows no window";

  // The launcher ran the full program in its own process.
  EXPECT_EQ(std::filesystem::read_symlink(fmt::format("/proc/{}/exe", first.pid())),
            std::filesystem::path(KESTOL_FULL_PROGRAM));

  Environment headless = folders.environment();
  headless["DISPLAY"] = std::nullopt;
  headless["WAYLAND_DISPLAY"] = std::nullopt;
  const std::vector<std::string> command = {KESTOL_PROGRAM, "headless"};
  Program later(command, headless);
  EXPECT_EQ(later.wait_exit(), 0) << "the later copy needed a display";
  EXPECT_EQ(program_windows(), 1);

  expect_handed_over(first, command);
}

// Started without the launcher, or handed a claim that does not check out, the full program
// meets the other copies itself.
TEST(SingleInstanceTest, TheFullProgramStartedDirectlyMeetsTheOtherCopiesItself) {
  UserFolders folders;
  Environment handed = folders.environment();
  handed[single_instance::INHERITED_CLAIM] = "0:0:0,1:0:0";
  Program first({KESTOL_FULL_PROGRAM}, handed);
  ASSERT_TRUE(XWindow::of_process(first.pid())) << "the program shows no window";

  Program launched({KESTOL_PROGRAM}, folders.environment());
  EXPECT_EQ(launched.wait_exit(), 0);
  Program direct({KESTOL_FULL_PROGRAM}, folders.environment());
  EXPECT_EQ(direct.wait_exit(), 0);
  EXPECT_FALSE(has_startup_record(direct)) << "the later copy went on to set up";
  EXPECT_EQ(program_windows(), 1);

  if (!KESTOL_PROGRAM_LOGS_ON_STDERR) return;
  EXPECT_TRUE(std::ranges::any_of(first.lines(), [](const std::string& line) {
    return line.starts_with(
        "WARN kestol_single_instance: single_instance does not take over the launcher's claim: "
        "descriptors 0 and 1 are not the ones named");
  }));
}

TEST(SingleInstanceTest, ACopyKilledOutrightDoesNotStopTheNextStart) {
  UserFolders folders;
  {
    Program killed({KESTOL_PROGRAM}, folders.environment());
    ASSERT_TRUE(XWindow::of_process(killed.pid()));
    ::kill(killed.pid(), SIGKILL);
    ASSERT_EQ(killed.wait_exit(), 128 + SIGKILL);
  }
  Program next({KESTOL_PROGRAM}, folders.environment());
  auto window = XWindow::of_process(next.pid());
  ASSERT_TRUE(window) << "the next start shows no window";
  // It holds the rendezvous now: a later launch hands over to it.
  Program later({KESTOL_PROGRAM}, folders.environment());
  EXPECT_EQ(later.wait_exit(), 0);
  EXPECT_FALSE(has_startup_record(later));
  EXPECT_EQ(program_windows(), 1);
}

TEST(SingleInstanceTest, WhenTheRunningCopyNeverAnswersALaterOneGivesUpAndEnds) {
  if (!KESTOL_PROGRAM_LOGS_ON_STDERR) GTEST_SKIP() << "configured without KESTOL_LOG_STDERR";
  UserFolders folders;
  // This test holds the rendezvous as a running copy would, but never listens.
  // Without XDG_RUNTIME_DIR, as the program runs here, the rendezvous is in the temporary folder.
  std::string temporary = *folders.environment().at("TMPDIR");
  const char* own = getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> saved = own ? std::optional<std::string>(own) : std::nullopt;
  unsetenv("XDG_RUNTIME_DIR");
  auto folder = single_instance::rendezvous_folder(IDENTIFIER, temporary);
  if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  ASSERT_TRUE(folder) << folder.error();
  auto held = single_instance::claim(*folder, single_instance::names(IDENTIFIER));
  ASSERT_TRUE(held && std::holds_alternative<std::unique_ptr<single_instance::Claim>>(*held));

  Program later({KESTOL_PROGRAM}, folders.environment());
  EXPECT_EQ(later.wait_exit(), 0);
  EXPECT_EQ(
      later.count("WARN kestol_single_instance: single_instance detected an existing instance "
                  "mutex, but the target window was not found within 1000ms"),
      1);
  EXPECT_FALSE(has_startup_record(later));
}

}  // namespace
}  // namespace kestol::e2e
