// What the window tests use to drive the real program as a user would: start it as a child
// process and read its records, find its X window and act on it with the pointer and keyboard,
// look at the screen, stand in for the user's default browser, and play a web origin that
// accepts connections but never answers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestol::e2e {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

// Polls `condition` until it holds or `timeout` has passed; answers whether it held.
bool eventually(const std::function<bool()>& condition, Milliseconds timeout = 20s);

struct CommandOutput {
  int status = -1;
  std::string text;  // standard output
};

// Runs `argv` to its end.
CommandOutput run_command(const std::vector<std::string>& argv);

// Variables to set (a value) or to remove (nullopt) in a child's environment.
using Environment = std::map<std::string, std::optional<std::string>>;

// The program under test, started as a child process. Every line it writes on standard error is
// kept; its records are the lines "LEVEL target: text". Ended on destruction if still running.
class Program {
 public:
  // `command` is the executable and its arguments.
  Program(const std::vector<std::string>& command, const Environment& changes);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  std::vector<std::string> lines();
  // How many lines equal `line` so far.
  int count(std::string_view line);
  // Waits until at least `times` lines equal `line`.
  bool wait_for_line(std::string_view line, int times = 1, Milliseconds timeout = 20s);
  // The exit status once the process has ended (128 + signal when a signal ended it), or nullopt
  // if it still runs after `timeout`. Once it returns a status, lines() holds every line the
  // process wrote.
  std::optional<int> wait_exit(Milliseconds timeout = 20s);

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Set by wait_exit once the process has ended; the reader answers with `drained_` when the
  // stream holds nothing more of what the process wrote.
  bool drain_asked_ = false;
  bool drained_ = false;
};

struct Point {
  int x = 0, y = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};
Rgb rgb(std::string_view hex);  // "#FAF8F3"
std::string hex(Rgb colour);
// True when every channel differs by at most `tolerance`.
bool near(Rgb a, Rgb b, int tolerance = 2);

// A piece of the screen as it is now (a 24-bit TrueColor display, as tools/with-display's).
class Screenshot {
 public:
  static Screenshot of(Rect area);
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Rgb> pixels_;  // rows from the top
};

// A top-level X window, addressed by its id.
class XWindow {
 public:
  // The mapped top-level window of process `pid`, once it shows.
  static std::optional<XWindow> of_process(pid_t pid, Milliseconds timeout = 30s);
  // The mapped top-level window titled `name`, once it shows.
  static std::optional<XWindow> named(std::string_view name, Milliseconds timeout = 30s);
  explicit XWindow(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  // The window's position on the screen and its size, without any frame.
  Rect geometry() const;
  // The output of `xprop -id <window> <name>`.
  std::string property(std::string_view name) const;
  // Whether _NET_WM_STATE holds `state` (such as "_NET_WM_STATE_HIDDEN").
  bool has_state(std::string_view state) const;
  bool maximized() const;
  bool exists() const;

  // Waits until `condition` holds for the window's geometry.
  bool wait_geometry(const std::function<bool(const Rect&)>& condition, Milliseconds timeout = 10s);

  void resize(int width, int height) const;  // as a program or the user asks the WM
  void activate() const;

 private:
  std::string id_;
};

// The pointer and the keyboard, in screen coordinates.
void click(Point at, int times = 1, std::string_view modifier = {});
// Presses the primary button at `from`, moves towards `to` and holds there until `arrived` holds
// (the window manager takes over the motion asynchronously) or `timeout` has passed, then
// releases. Answers `arrived`.
bool drag(Point from, Point to, const std::function<bool()>& arrived, Milliseconds timeout = 20s);
void key(std::string_view keys);

// A fresh set of per-user folders for one run of the program, with a stand-in default browser
// and mail program registered in them: every address handed to the system's default handler for
// http, https or mailto is appended to a file instead of opening anything.
class UserFolders {
 public:
  UserFolders();
  ~UserFolders();
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR pointing here, XDG_RUNTIME_DIR
  // unset: each run has a single-instance rendezvous of its own.
  Environment environment() const;
  // The addresses the stand-in has been asked to open, in order.
  std::vector<std::string> opened() const;
  bool wait_opened(std::string_view address, Milliseconds timeout = 10s) const;

  // Changes to environment() for a window manager with no desktop around it: GIO knows no
  // handler for any address (the system's data folders without their applications), and PATH
  // holds only a stand-in for the desktop's standard opener, `xdg-open`, when `with_opener`.
  Environment without_handlers(bool with_opener) const;
  // The argument lists that the stand-in `xdg-open` was started with, in order.
  std::vector<std::vector<std::string>> opener_calls() const;

 private:
  std::string root_;
};

// A loopback port that is taken but refuses every connection: an unreachable web site.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Listens on a loopback port, accepts every connection, reads what arrives and never answers.
class SilentServer {
 public:
  explicit SilentServer(int port);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  // How many requests for `path` have arrived.
  int requests(std::string_view path);

 private:
  void serve();

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<int> connections_;
  std::string received_;
};

}  // namespace kestol::e2e
