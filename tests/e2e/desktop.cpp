/*
 * Support for the desktop end-to-end tests: one loopback port, reserved for the whole test
 * process, is the web origin's port, and the record builders produce the log lines the program
 * prints so tests can wait for them. DesktopTest starts the program against that origin and drives
 * its window: scripts reach a page through the controller script that page() puts in every served
 * page, and page elements are turned into screen points for real clicks. serve_web_origin must
 * come before start, which start_on_dashboard does in order before waiting for the dashboard to
 * finish loading. Screens are checked by reading pixels off the display.
 */
#include "desktop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

namespace kestol::e2e {

int web_port() {
  // A socket bound to the port, but not listening, keeps it out of other programs' reach for as
  // long as the tests run: connections to it are refused like those to a free port, the system
  // hands it to no other socket asking for any free port, and with SO_REUSEADDR on both the
  // servers of these tests still bind it and listen on it.
  static const int port = [] {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // sin_port stays zero from the value initialisation, so bind picks a free loopback port, which
    // getsockname then writes back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (holder < 0 || bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::cerr << "no free loopback port for the web origin\n";
      // Every origin address and server in the tests is built from this port, so the whole process
      // stops here.
      std::abort();
    }
    return int(ntohs(address.sin_port));
  }();
  return port;
}

// The program gets the same port through KESTOL_TEST_WEB_PORT, so these addresses match what it
// loads.
std::string web_origin() { return fmt::format("http://127.0.0.1:{}", web_port()); }
std::string dashboard() { return web_origin() + "/dashboard"; }

// The start of a line the program logs, for example "INFO kestol_desktop_lib: text".
std::string record(std::string_view level, std::string_view text) {
  return fmt::format("{} kestol_desktop_lib: {}", level, text);
}

std::string page_started(std::string_view address) {
  return record("INFO", fmt::format("페이지 Started: {}", address));
}

std::string page_finished(std::string_view address) {
  return record("INFO", fmt::format("페이지 Finished: {}", address));
}

std::string not_opened(std::string_view address) {
  return record("WARN", fmt::format("열지 않은 주소: {}", address));
}

// fmt writes same_origin as true or false.
std::string new_window(std::string_view address, bool same_origin) {
  return record(
      "INFO", fmt::format("새 창 요청 → 기본 브라우저: {} (같은 출처: {})", address, same_origin));
}

// Reaches into the shadow root of the drawn title bar's host element.
std::string band_part(std::string_view selector) {
  return fmt::format("{}.shadowRoot.querySelector('{}')", BAND_HOST, selector);
}

// The doubled braces are fmt's escape for the style rule's own braces; the controller script goes
// into every page so that run, leave and act can reach it.
std::string DesktopTest::page(std::string_view body, std::string_view head) const {
  // Like the web application, the page moves its content below the drawn title bar.
  return fmt::format(
      "<!doctype html><html><head><meta charset='utf-8'><title>web origin</title>"
      "<style>html[data-kestol-desktop='windows-overlay'] body {{ padding-top: 32px; }}</style>"
      "{}{}</head><body>{}</body></html>",
      head, web->controller_script(), body);
}

// A server already made is kept, so a test that built the origin itself can still call this.
void DesktopTest::serve_web_origin() {
  if (!web) web.emplace(web_port());
  ASSERT_EQ(web->port(), web_port()) << "another program holds the web origin's port";
}

// Later entries win: the folders' environment, then the port, then environment_changes, so a test
// can override either.
void DesktopTest::start(const std::string& executable) {
  Environment environment = folders.environment();
  environment["KESTOL_TEST_WEB_PORT"] = std::to_string(web_port());
  for (const auto& [name, value] : environment_changes) environment[name] = value;
  program.emplace(std::vector<std::string>{executable}, environment);
  ASSERT_GT(program->pid(), 0) << "cannot start " << executable;
  window = XWindow::of_process(program->pid());
  ASSERT_TRUE(window) << "the program shows no window";
}

void DesktopTest::start_on_dashboard(std::string_view body, std::string_view head) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->page("/dashboard", page(body, head));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_loaded(dashboard()));
}

::testing::AssertionResult DesktopTest::wait_loaded(std::string_view address, int times) {
  // The finished record must have appeared `times` times within 30 seconds; on a miss every
  // page-load record is listed so the failure shows how far loading got.
  if (program->wait_for_line(page_finished(address), times, 30s))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the window did not finish loading " << address
                                               << " " << times << " times; its page loads:";
  for (const std::string& line : program->lines())
    if (line.find("kestol_desktop_lib: 페이지 ") != std::string::npos) failure << "\n  " << line;
  return failure;
}

// On any failure a non-fatal failure is recorded and JSON null returned, so a caller comparing the
// result sees a mismatch instead of stopping.
nlohmann::json DesktopTest::run(std::string_view tag, std::string_view code) {
  auto answer = web->run(std::string(tag), std::string(code));
  if (!answer) {
    ADD_FAILURE() << "no page " << tag << " answered:\n" << code;
    return nullptr;
  }
  if (!(*answer)["ok"].get<bool>()) {
    ADD_FAILURE() << "the page " << tag << " threw " << (*answer)["error"] << " running:\n" << code;
    return nullptr;
  }
  return (*answer)["value"];
}

// Sends the statement without waiting for its outcome, for statements that navigate away or block
// the page, as an alert does.
void DesktopTest::leave(std::string_view tag, std::string_view statement) {
  if (!web->leave(std::string(tag), std::string(statement)))
    ADD_FAILURE() << "no page " << tag << " took, and answered before running:\n" << statement;
}

// JSON encoding turns the address into a quoted, escaped script string.
void DesktopTest::go(std::string_view tag, std::string_view address) {
  leave(tag, fmt::format("location.href = {};", nlohmann::json(address).dump()));
}

// The button is made once per document and only its click handler replaced, so the statement runs
// from a real mouse click on it, not from the controller's script.
void DesktopTest::act(std::string_view tag, std::string_view statement) {
  // Above everything of the page, below the drawn title bar.
  run(tag, fmt::format("let button = document.getElementById('e2e-act');"
                       "if (!button) {{ button = document.createElement('button');"
                       "button.id = 'e2e-act'; button.textContent = 'act';"
                       "button.style.cssText = 'position: fixed; left: 40px; top: 120px;"
                       "width: 160px; height: 48px; z-index: 2147483647;';"
                       "document.body.append(button); }}"
                       "button.onclick = () => {{ {} }}; return true;",
                       statement));
  click(centre_of(tag, "document.getElementById('e2e-act')"));
}

void DesktopTest::follow(std::string_view tag, std::string_view address) {
  act(tag, fmt::format("location.href = {};", nlohmann::json(address).dump()));
}

// Saved as Suite.Test.name.png under KESTOL_TEST_ARTEFACTS; an empty path means a failure was
// recorded.
std::string DesktopTest::keep_screenshot(std::string_view name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path folder = KESTOL_TEST_ARTEFACTS;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string path =
      (folder / fmt::format("{}.{}.{}.png", test->test_suite_name(), test->name(), name)).string();
  const Screenshot shot = Screenshot::of(window->geometry());
  std::string problem = "the display gave no picture";
  if (shot.width() > 0 && shot.height() > 0) {
    std::vector<guchar> bytes;
    // Rows are packed RGB, three bytes a pixel, which is the row stride of width times three given
    // below.
    bytes.reserve(size_t(shot.width()) * size_t(shot.height()) * 3);
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const Rgb pixel = shot.at(x, y);
        bytes.insert(bytes.end(), {guchar(pixel.red), guchar(pixel.green), guchar(pixel.blue)});
      }
    }
    // With no destroy function the picture only borrows bytes, which outlive it because it is
    // released inside this block.
    GdkPixbuf* picture =
        gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width(),
                                 shot.height(), shot.width() * 3, nullptr, nullptr);
    GError* error = nullptr;
    if (gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr))
      problem.clear();
    else
      problem = error ? error->message : "the picture could not be written";
    if (error) g_error_free(error);
    g_object_unref(picture);
  }
  // A failed create_directories shows up here, as a missing file.
  if (!problem.empty() || !std::filesystem::exists(path)) {
    ADD_FAILURE() << "no screenshot written to " << path << ": " << problem;
    return "";
  }
  std::cerr << "screenshot: " << path << "\n";
  return path;
}

// Adds the element's box centre in page coordinates to the window's origin and truncates: window
// at 100,50 and centre 80.6,24 give 180,74. A failed script gives a default Point.
Point DesktopTest::centre_of(std::string_view tag, std::string_view element) {
  auto centre = run(tag, fmt::format("const r = ({}).getBoundingClientRect();"
                                     "return [r.left + r.width / 2, r.top + r.height / 2];",
                                     element));
  Rect area = window->geometry();
  if (!centre.is_array()) return {};
  return Point{area.x + int(centre[0].get<double>()), area.y + int(centre[1].get<double>())};
}

::testing::AssertionResult DesktopTest::shows_colour(Point at, std::string_view colour) {
  // Keeps the last sample, which the failure message reports.
  Rgb seen;
  bool shown = eventually([&] {
    Rect area = window->geometry();
    seen = Screenshot::of({area.x + at.x, area.y + at.y, 1, 1}).at(0, 0);
    return near(seen, rgb(colour));
  });
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the window shows " << hex(seen) << " at " << at.x << "," << at.y << ", not " << colour;
}

// A navigation or reload brings a fresh window object without this flag, which is what stays
// tells.
void DesktopTest::mark_document(std::string_view tag) { run(tag, "window.__e2eDocument = true;"); }

bool DesktopTest::stays(std::string_view tag) {
  return run(tag, "return window.__e2eDocument === true;") == true;
}

// The button is the lowest thing in the middle column of the offline box, 33 pixels high with a
// border all round.
std::optional<Rect> DesktopTest::retry_button() {
  // Scans up the middle column, from 40 pixels above the window's bottom, for the first pixel
  // differing from PAPER by more than 12; that pixel is the button's bottom border.
  Rect area = window->geometry();
  Screenshot shot = Screenshot::of(area);
  auto ink = [&](int x, int y) { return !near(shot.at(x, y), rgb(PAPER), 12); };
  const int middle = area.width / 2;
  int bottom = -1;
  for (int y = area.height - 40; y > 40 && bottom < 0; --y)
    if (ink(middle, y)) bottom = y;
  if (bottom < 0) return std::nullopt;
  // Sixteen above the bottom is the middle row of the 33-pixel button, where its side borders are
  // sought inward from 200 pixels either side of the middle: bottom 500 gives row 484 and a box
  // from 468 to 500.
  const int row = bottom - 16;
  int left = middle - 200, right = middle + 200;
  while (left < middle && !ink(left, row)) ++left;
  while (right > middle && !ink(right, row)) --right;
  return Rect{left, bottom - 32, right - left + 1, 33};
}

// The box is relative to the window, hence the window's origin added.
void DesktopTest::press_retry(const Rect& button) {
  Rect area = window->geometry();
  click({area.x + button.x + button.width / 2, area.y + button.y + button.height / 2});
}

}  // namespace kestol::e2e
