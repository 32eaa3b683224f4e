// What a page may use of the desktop, in the real window: the web origin shows the desktop's own
// notifications (through a stand-in notification service on the display's session bus), while a
// frame of another origin is refused without a prompt, and so is the location; each answer of the
// window is a debug record.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "desktop.h"
#include "notification_server.h"

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;

std::string permission_record(std::string_view text) {
  return fmt::format("DEBUG kestol_page: permission: {}", text);
}

class PermissionsTest : public DesktopTest {
 protected:
  void TearDown() override {
    if (HasFailure() && program)
      for (const std::string& line : program->lines()) std::cerr << "program: " << line << "\n";
  }
};

TEST_F(PermissionsTest, NotificationsForTheWebOriginAndNotForAForeignFrame) {
  NotificationServer notifications;
  ASSERT_TRUE(notifications.serving()) << notifications.failure();
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  // The frame's button fills the frame: a real click in it is the user's act in the frame.
  web->page("/frame.html",
            page("<button id='ask' style='position:fixed;inset:0;width:100%;height:100%'"
                 " onclick='Notification.requestPermission().then(a => window.answered = a);"
                 " new Notification(\"from a foreign frame\");'>ask</button>"));
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(fmt::format(
      "<button id='ask' style='position:absolute;left:400px;top:120px;width:200px;height:60px'"
      " onclick='Notification.requestPermission().then(a => window.answered = a);'>ask</button>"
      "<iframe id='frame' src='{}/frame.html'"
      " style='position:absolute;left:40px;top:120px;width:300px;height:150px;border:0'>"
      "</iframe>",
      web->other_origin())));
  const std::string frame = "frame:" + web->other_origin();
  EXPECT_TRUE(program->wait_for_line(
      permission_record(fmt::format("notifications for {0} in {0}: granted", web_origin()))));

  // Granted beforehand, and granted again when the page asks on the user's click; its
  // notification is the desktop's own.
  EXPECT_EQ(run(dashboard(), "return Notification.permission;"), "granted");
  click(centre_of(dashboard(), "document.getElementById('ask')"));
  EXPECT_TRUE(eventually([&] { return run(dashboard(), "return window.answered || '';") != ""; }));
  EXPECT_EQ(run(dashboard(), "return window.answered;"), "granted");
  run(dashboard(), "new Notification('오늘의 기록', {body: '저장할 시간'}); return true;");
  ASSERT_TRUE(notifications.wait_for("오늘의 기록"));
  EXPECT_EQ(notifications.shown().front().body, "저장할 시간");

  // The foreign frame is refused at once, with no prompt over the page, even for the user's
  // click; its notification never reaches the desktop.
  EXPECT_NE(run(frame, "return Notification.permission;"), "granted");
  click(centre_of(dashboard(), "document.getElementById('frame')"));
  EXPECT_TRUE(eventually([&] { return run(frame, "return window.answered || '';") != ""; }));
  EXPECT_EQ(run(frame, "return window.answered;"), "denied");
  // The engine itself refuses the frame (by its own rule for frames of other origins) before it
  // asks the window: the window grants nothing but the web origin's notifications.
  for (const std::string& line : program->lines()) {
    if (line.starts_with(permission_record("")) && line.ends_with("granted")) {
      EXPECT_EQ(line, permission_record(
                          fmt::format("notifications for {0} in {0}: granted", web_origin())));
    }
  }
  EXPECT_TRUE(near(Screenshot::of({window->geometry().x + window->geometry().width / 2,
                                   window->geometry().y + window->geometry().height / 2, 1, 1})
                       .at(0, 0),
                   rgb(PAPER)));
  // Anything the frame had got through would have come before this one.
  run(dashboard(), "new Notification('마지막'); return true;");
  ASSERT_TRUE(notifications.wait_for("마지막"));
  for (const auto& shown : notifications.shown()) EXPECT_NE(shown.summary, "from a foreign frame");
}

// A paste button of the web origin reads what another program (xclip, here) put on the clipboard
// once the user clicks it; the same button in a frame of another origin is refused by the window,
// even when the frame hands the focus to the top-level document just before it reads.
TEST_F(PermissionsTest, TheClipboardIsReadForTheWebOriginsPasteButtonOnly) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  constexpr std::string_view PASTE_BUTTON =
      "<button id='paste' style='position:{};left:{};top:{};width:{};height:{}'"
      " onclick='{}navigator.clipboard.readText().then(t => window.pasted = \"read:\" + t,"
      " e => window.pasted = \"refused:\" + e.name);'>paste</button>";
  web->page("/frame.html",
            page(fmt::format(PASTE_BUTTON, "fixed", 0, 0, "100%", "100%", "top.focus();")));
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(
      fmt::format(PASTE_BUTTON, "absolute", "400px", "120px", "200px", "60px", "") +
      fmt::format("<iframe id='frame' src='{}/frame.html'"
                  " style='position:absolute;left:40px;top:120px;width:300px;height:150px;"
                  "border:0'></iframe>",
                  web->other_origin())));
  const std::string frame = "frame:" + web->other_origin();
  const fs::path copied =
      fs::path(*folders.environment().at("XDG_CONFIG_HOME")).parent_path() / "copied.txt";
  std::ofstream(copied) << "다른 프로그램에서 복사한 글";
  // xclip keeps the text on the clipboard until it is ended.
  Program clipboard({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/plain;charset=utf-8",
                     "-i", copied.string()},
                    {});
  window->activate();

  auto pasted = [&](std::string_view tag) {
    std::string text;
    eventually([&] {
      text = run(tag, "return window.pasted || '';").get<std::string>();
      return !text.empty();
    });
    return text;
  };
  click(centre_of(dashboard(), "document.getElementById('paste')"));
  EXPECT_EQ(pasted(dashboard()), "read:다른 프로그램에서 복사한 글");
  EXPECT_TRUE(program->wait_for_line(
      permission_record(fmt::format("clipboard read for {0} in {0}: granted", web_origin()))));

  click(centre_of(dashboard(), "document.getElementById('frame')"));
  EXPECT_TRUE(pasted(frame).starts_with("refused:")) << pasted(frame);
  EXPECT_TRUE(program->wait_for_line(permission_record(
      fmt::format("clipboard read for an unnamed document in {}: refused", web_origin()))));
}

TEST_F(PermissionsTest, TheLocationIsRefusedWithoutAPrompt) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());
  const auto code = run(dashboard(),
                        "return await new Promise(done => navigator.geolocation.getCurrentPosition("
                        "() => done('given'), error => done(error.code)));");
  EXPECT_EQ(code, 1);  // PERMISSION_DENIED
  EXPECT_TRUE(program->wait_for_line(permission_record(
      fmt::format("location for an unnamed document in {}: refused", web_origin()))));
}

}  // namespace
}  // namespace kestol::e2e
