// Alerts, confirms and prompts in the real window: an embedded frame of another origin gets none,
// the top-level document's are windows of the program that name the program, and while one is up
// the window still closes by its drawn close button and by the window manager.
#include <fmt/format.h>

#include <sstream>

#include "desktop.h"

// After everything else: its macros would clash with names of the libraries above.
#include <X11/Xlib.h>

namespace kestol::e2e {
namespace {

// Asks the window manager to close `window`, as its close button or menu does.
void request_close(const XWindow& window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window.id());
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // as the user asks
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(display);
}

// The mapped top-level windows of process `pid` now.
std::vector<XWindow> windows_of(pid_t pid) {
  std::vector<XWindow> found;
  std::istringstream ids(
      run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).text);
  for (std::string id; ids >> id;) found.emplace_back(id);
  return found;
}

class ScriptDialogsTest : public DesktopTest {
 protected:
  // The program's windows other than the main one.
  std::vector<XWindow> dialogs() {
    std::vector<XWindow> others;
    for (const XWindow& shown : windows_of(program->pid()))
      if (shown.id() != window->id()) others.push_back(shown);
    return others;
  }

  std::optional<XWindow> wait_dialog() {
    std::optional<XWindow> found;
    eventually([&] {
      auto shown = dialogs();
      if (!shown.empty()) found = shown.front();
      return found.has_value();
    });
    return found;
  }
};

TEST_F(ScriptDialogsTest, AForeignFrameGetsNoDialogAndThePagesDialogNamesTheProgram) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string other = web->other_origin();
  web->page("/foreign/frame.html", page("<p>foreign</p>"));
  ASSERT_NO_FATAL_FAILURE(
      start_on_dashboard(fmt::format("<iframe src='{}/foreign/frame.html'></iframe>", other)));
  const std::string frame = "frame:" + other;

  // Dismissed unseen, whichever way the frame asks, itself or through a frame of its own.
  EXPECT_EQ(run(frame, "return [alert('foreign'), confirm('foreign?'), prompt('foreign', 'x')];"),
            (nlohmann::json{nullptr, false, nullptr}));
  EXPECT_EQ(run(frame, R"(
      const inner = document.body.appendChild(document.createElement('iframe'));
      const via = inner.contentWindow;
      return [via.alert('nested'), via.confirm('nested?'), via.prompt('nested')];)"),
            (nlohmann::json{nullptr, false, nullptr}));
  EXPECT_TRUE(dialogs().empty());

  // The page's own dialog is a window of the program, under its name, and answers the page.
  run(dashboard(), "setTimeout(() => { window.__answer = prompt('이름은?', '기본'); }, 0);");
  auto dialog = wait_dialog();
  ASSERT_TRUE(dialog) << "the page's prompt shows no dialog window";
  const std::string name = dialog->property("_NET_WM_NAME");
  EXPECT_NE(name.find("\"케스톨\""), std::string::npos) << name;
  EXPECT_EQ(name.find("127.0.0.1"), std::string::npos) << name;
  dialog->activate();
  key("ctrl+a");
  for (std::string_view letter : {"k", "i", "m"}) key(letter);
  key("Return");
  EXPECT_TRUE(eventually([&] { return run(dashboard(), "return window.__answer;") == "kim"; }));
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(ScriptDialogsTest, APageThatBringsDialogAfterDialogStillCloses) {
  struct Case {
    const char* name;
    bool drawn_button;  // else the window manager's close
  };
  for (const Case& c : {Case{"DrawnCloseButton", true}, Case{"WindowManagersClose", false}}) {
    SCOPED_TRACE(c.name);
    web.reset();
    ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
    run(dashboard(), "setTimeout(() => { for (;;) alert('again'); }, 0);");
    ASSERT_TRUE(wait_dialog()) << "the page's alert shows no dialog window";
    if (c.drawn_button) {
      const Rect area = window->geometry();
      click({area.x + area.width - 23, area.y + 16});
    } else {
      request_close(*window);
    }
    EXPECT_EQ(program->wait_exit(), 0);
  }
}

}  // namespace
}  // namespace kestol::e2e
